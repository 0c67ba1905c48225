// The new archive takes over the old one's extended attributes and ACL, and
// is never more open than the old one when they cannot be given.
#include "CliTest.h"

namespace cli {
namespace {

class Attributes : public CliTest
{
protected:
    void SetUp() override
    {
        MakeTree();
        MakeArchive("arc.tgz", kGzip);
        auto probe = testutil::Run("cd " + Quote(tmp.path()) +
                                   " && touch probe && setfattr -n user.probe -v 1 probe && "
                                   "setfacl -m u:65534:r probe && rm probe 2>&1");
        if (probe.status != 0)
            GTEST_SKIP() << "the file system keeps no user attributes or ACLs: " << probe.out;
    }

    // The user.* attributes with their values, and the ACL with the
    // permission bits it implies.
    std::string UserAttributes(const std::string& name)
    {
        return Shell("getfattr --absolute-names -d -m '^user\\.' " + Quote(name) + " | grep -v '^# file' || true");
    }
    std::string Acl(const std::string& name) { return Shell("getfacl -cpn " + Quote(name)); }

    bool Holds(const std::string& archive, const std::string& member)
    {
        return Shell("tar -tzf " + Quote(archive)).find(member + "\n") != std::string::npos;
    }

    // Shell words that load zotar with a library whose fsetxattr refuses the
    // names beginning with one of `prefixes`, as a file system without them
    // does (ASan then has to accept a library loaded before its own).
    static std::string Refusing(const std::string& prefixes)
    {
        return std::string("LD_PRELOAD=") + ZOTAR_REFUSE_XATTR_LIBRARY + " ZOTAR_REFUSE_XATTR=" + prefixes +
               " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0";
    }
};

TEST_F(Attributes, UserAttributesAndAclKept)
{
    Shell("setfattr -n user.backup.origin -v host-a arc.tgz && setfattr -n user.empty arc.tgz && "
          "setfacl -m u:65534:rw,g:4242:r arc.tgz && chmod 640 arc.tgz");
    const std::string attributes = UserAttributes("arc.tgz");
    const std::string acl = Acl("arc.tgz");
    ASSERT_NE(attributes.find("user.backup.origin=\"host-a\""), std::string::npos) << attributes;
    ASSERT_NE(acl.find("user:65534:rw-"), std::string::npos) << acl;
    for (const char* op : {"-d", "-u"}) {
        SCOPED_TRACE(op);
        auto r = Zotar(std::string(op) + " arc.tgz src/a.txt");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(Holds("arc.tgz", "src/a.txt"), std::string(op) == "-u");
        EXPECT_EQ(UserAttributes("arc.tgz"), attributes);
        EXPECT_EQ(Acl("arc.tgz"), acl);
        EXPECT_EQ(Mode(Path("arc.tgz")), 0640u);
    }
}

// A new file takes its folder's default ACL; the old archive had none, so
// the new one must not have it either.
TEST_F(Attributes, InheritedDefaultAclRemoved)
{
    Shell("mkdir box && mv arc.tgz box/ && chmod 640 box/arc.tgz && setfacl -d -m u:65534:rwx box");
    const std::string acl = Acl("box/arc.tgz");
    auto r = Zotar("-d box/arc.tgz src/a.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Holds("box/arc.tgz", "src/a.txt"));
    EXPECT_EQ(Acl("box/arc.tgz"), acl);
    EXPECT_EQ(Mode(Path("box/arc.tgz")), 0640u);
}

// The ACL refused: the edit succeeds, the new archive is closed to group
// and others, and a line says so. A user attribute refused: a line, and
// nothing else changes.
TEST_F(Attributes, RefusedAttributesNarrowOrWarn)
{
    const struct
    {
        const char* refused;
        std::string message;
        unsigned mode;
        bool aclKept;
        bool attributeKept;
    } cases[] = {
        {"system.posix_acl_access",
         "zotar: cannot keep the access control list of arc.tgz: Operation not supported (95); group and other "
         "permissions removed\n",
         0600, false, true},
        {"user.", "zotar: cannot keep the attribute user.backup.origin of arc.tgz: Operation not supported (95)\n",
         0640, true, false},
    };
    const std::string original = Read("arc.tgz");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        Write("arc.tgz", original);
        Shell("setfattr -n user.backup.origin -v host-a arc.tgz && setfacl -m u:65534:rw,g:4242:r arc.tgz && "
              "chmod 640 arc.tgz");
        const std::string acl = Acl("arc.tgz");
        auto r = Zotar("-d arc.tgz src/a.txt", Refusing(c.refused));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.message);
        EXPECT_FALSE(Holds("arc.tgz", "src/a.txt"));
        EXPECT_EQ(Mode(Path("arc.tgz")), c.mode);
        EXPECT_EQ(Acl("arc.tgz") == acl, c.aclKept) << Acl("arc.tgz");
        EXPECT_EQ(UserAttributes("arc.tgz").find("host-a") != std::string::npos, c.attributeKept);
    }
}

}  // namespace
}  // namespace cli
