// Tests of code-page translation tables, their cache, the console code page
// and the mutex semaphore that guards the cache.
#include "CPXlateTable.h"
#include "MutexSem.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(CodePage, ConverterNames)
{
    // The number-to-name lookup is checked for a plain IBM page (850) and for numbers whose
    // converter goes by another name, such as 1208 for UTF-8.
    EXPECT_STREQ(CodePageName(850).str(), "CP850");
    EXPECT_STREQ(CodePageName(1208).str(), "UTF-8");
    EXPECT_STREQ(CodePageName(819).str(), "ISO-8859-1");
    EXPECT_STREQ(CodePageName(367).str(), "ASCII");
}

TEST(CodePage, Table850To437ThroughIconv)
{
    CPXlateTable t(850, 437);
    EXPECT_EQ(t.fromCP, 850);
    EXPECT_EQ(t.toCP, 437);
    EXPECT_EQ(t.table[0], 0);
    // Printable ASCII must map to itself, so a table cannot damage plain text whatever it does to
    // the upper half.
    for (int b = 0x20; b < 0x7F; b++)
        ASSERT_EQ(t.table[b], b);
    struct { unsigned char from, to; } known[] = {
        {0x84, 0x84},  // a-umlaut in both
        {0xE1, 0xE1},  // sharp s in both
        {0x80, 0x80},  // C-cedilla in both
        {0x9B, '?'},   // o-slash: not in 437
        {0xB5, '?'},   // A-acute: not in 437
    };
    for (const auto& k : known)
        EXPECT_EQ(t.table[k.from], k.to) << std::hex << int(k.from);
    // Translate looks up byte by byte: 'a' stays, 0x84 maps to itself and 0x9B has no target, so
    // the text ends in '?'.
    EXPECT_STREQ(t.Translate("a\x84\x9B").str(), "a\x84?");
    EXPECT_STREQ(t.Translate("").str(), "");

    // The two directions are separate tables. Byte 0x9B is o-slash in 850 but the cent sign in
    // 437, and 850 keeps the cent sign at 0xBD.
    CPXlateTable back(437, 850);
    EXPECT_EQ(back.table[0x9B], 0xBD);  // cent sign
}

TEST(CodePage, BytesWithoutASingleByteTargetBecomeQuestionMarks)
{
    // A table has one output byte per input byte, so a target that needs two bytes cannot be
    // stored and becomes '?'. ASCII still fits.
    CPXlateTable toUtf8(850, 1208);
    EXPECT_EQ(toUtf8.table['A'], 'A');
    EXPECT_EQ(toUtf8.table[0x84], '?');  // two bytes in UTF-8
    CPXlateTable fromUtf8(1208, 819);
    EXPECT_EQ(fromUtf8.table[0xC3], '?');  // half a character
    EXPECT_EQ(fromUtf8.table[0], 0);
}

TEST(CodePage, PairsWithoutConvertersGiveTheIdentity)
{
    CPXlateTable t(850, 99999);
    CPXlateTable named("NO-SUCH-CHARSET", "CP437");
    // With no converter for the pair, all 256 bytes must come back unchanged, upper half included,
    // rather than turn into question marks.
    for (int b = 0; b < 256; b++) {
        ASSERT_EQ(t.table[b], b);
        ASSERT_EQ(named.table[b], b);
    }
    EXPECT_EQ(named.fromCP, 0);
    EXPECT_STREQ(t.Translate("\x84\x9B").str(), "\x84\x9B");
}

TEST(CodePage, TranslateCodePageKeepsOneTableForTheLastPair)
{
    MutexSem lock;
    CPXlateTable* cache = nullptr;
    // The four pairs are 0/0, 0/850, 850/0 and 850/850. A zero on either side or two equal pages
    // means no conversion, so no table is built and the cache pointer stays null.
    for (int from : {0, 850})
        for (int to : {0, 850}) {
            EXPECT_STREQ(TranslateCodePage("\x9B", cache, from, to, lock).str(), "\x9B");
            EXPECT_EQ(cache, nullptr);
        }

    EXPECT_STREQ(TranslateCodePage("\x9B", cache, 850, 437, lock).str(), "?");
    ASSERT_NE(cache, nullptr);
    CPXlateTable* first = cache;
    EXPECT_STREQ(TranslateCodePage("\x84", cache, 850, 437, lock).str(), "\x84");
    EXPECT_EQ(cache, first);  // same pair: the table is reused

    EXPECT_STREQ(TranslateCodePage("\x9B", cache, 437, 850, lock).str(), "\xBD");
    // A rebuilt table could land at the old address, so the fromCP and toCP fields, not the
    // pointer, tell which pair is held.
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->fromCP, 437);
    EXPECT_EQ(cache->toCP, 850);
    EXPECT_FALSE(lock.IsOwned());  // released after each conversion
    EXPECT_STREQ(TranslateCodePage("", cache, 437, 850, lock).str(), "");
    // The table belongs to whoever holds the cache pointer, so the test frees it.
    delete cache;
}

// Estring::codepage is process-wide; put it back after each test.
class EstringCodePage : public ::testing::Test
{
protected:
    // TearDown also runs after a failed ASSERT in the test body, so a failing test does not pass
    // its code page on to the next one.
    void TearDown() override { Estring::codepage = 0; }
};

TEST_F(EstringCodePage, IdentityWhileTheWorkingCodePageIsZero)
{
    // The rest of the test depends on this starting value, so it stops here if another test has
    // left a page set.
    ASSERT_EQ(Estring::codepage, 0);
    Estring s("old");
    s.FromCodePage("abc\x9B", 850);
    EXPECT_STREQ(s.str(), "abc\x9B");
    EXPECT_STREQ(s.ToCodePage(437).str(), "abc\x9B");
    EXPECT_STREQ(Estring("x\x9B", 850).str(), "x\x9B");
    EXPECT_STREQ(Estring(static_cast<const char*>(nullptr), 850).str(), "");
}

TEST_F(EstringCodePage, ConversionsToAndFromTheWorkingCodePage)
{
    Estring::codepage = 437;
    Estring s;
    // From 850 to the working page 437, 0x84 stays as it is and 0x9B, o-slash, has no place and
    // becomes '?'.
    s.FromCodePage("\x84\x9B", 850);
    EXPECT_STREQ(s.str(), "\x84?");
    EXPECT_STREQ(Estring("\x9B", 850).str(), "?");
    EXPECT_STREQ(Estring("\x9B", 437).str(), "\x9B");  // same page: unchanged
    // Built without a page number, the text counts as already being in the working page. Its 0x9B
    // is therefore the cent sign of 437, which is 0xBD in 850.
    EXPECT_STREQ(Estring("\x9B").ToCodePage(850).str(), "\xBD");
    Estring::codepage = 850;  // another pair for the same cache
    EXPECT_STREQ(Estring("\x9B", 437).str(), "\xBD");
}

// Sets one environment variable for the length of a scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        const char* old = getenv(name);
        had = old != nullptr;
        // The old value is copied because the pointer from getenv may go stale once setenv or
        // unsetenv changes the variable.
        if (had)
            saved = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // A variable that was unset before is unset again, not set to an empty text. Nested
        // objects for one name unwind in reverse order, so the outer one restores last.
        if (had)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object; the tests pass
    // string literals.
    const char* name;
    bool had;
    std::string saved;
};

TEST(CodePage, ConsoleCodePageFromTheLocaleEnvironment)
{
    // LC_CTYPE and LANG are cleared for the whole test so that settings of the host cannot decide
    // a result.
    ScopedEnv ctype("LC_CTYPE", nullptr);
    ScopedEnv lang("LANG", nullptr);
    {
        ScopedEnv all("LC_ALL", "C");
        EXPECT_EQ(ConsoleCodePage(), 367);
    }
    {
        ScopedEnv all("LC_ALL", "C.UTF-8");
        EXPECT_EQ(ConsoleCodePage(), 1208);
    }
    {
        // LC_ALL overrides LC_CTYPE, so it has to be unset before LC_CTYPE can have an effect.
        ScopedEnv all("LC_ALL", nullptr);
        ScopedEnv ctype2("LC_CTYPE", "C.UTF-8");
        EXPECT_EQ(ConsoleCodePage(), 1208);
    }
    {
        ScopedEnv all("LC_ALL", "xx_NOWHERE.CP850");
        EXPECT_EQ(ConsoleCodePage(), 0);  // a locale that is not installed
    }
    EXPECT_STREQ(nl_langinfo(CODESET), "ANSI_X3.4-1968");  // our own locale untouched
}

TEST(MutexSemTest, UnnamedIsRecursiveAndExcludesOtherThreads)
{
    MutexSem m;
    ASSERT_TRUE(m.Valid());
    EXPECT_FALSE(m.IsOwned());
    EXPECT_EQ(m.Request(static_cast<unsigned long>(-1)), 0u);
    EXPECT_EQ(m.Request(0), 0u);  // the owner may ask again
    EXPECT_TRUE(m.IsOwned());
    unsigned long other = 0;
    // The request has to come from a second thread, since the owner would simply be let in again.
    // The join comes before the result is read, so the shared variable needs no lock.
    std::thread([&] { other = m.Request(20); }).join();
    EXPECT_EQ(other, static_cast<unsigned long>(ETIMEDOUT));
    // Two requests were granted, so the first release leaves the mutex owned and the second one
    // frees it.
    m.Release();
    EXPECT_TRUE(m.IsOwned());
    m.Release();
    EXPECT_FALSE(m.IsOwned());
    m.Release();  // nothing counted: no effect
    // After the surplus release the mutex must still work: another thread can take it, and the
    // result changes from ETIMEDOUT to 0.
    std::thread([&] {
        other = m.Request(static_cast<unsigned long>(-1));
        m.Release();
    }).join();
    EXPECT_EQ(other, 0u);
}

TEST(MutexSemTest, NamedIsSharedByName)
{
    // The process id keeps test runs at the same time from sharing one system-wide name.
    std::string name = "zotar_test_" + std::to_string(getpid());
    {
        MutexSem first(name.c_str());
        ASSERT_TRUE(first.Valid());
        MutexSem opened(name.c_str());  // exists: opened, not created
        ASSERT_TRUE(opened.Valid());
        EXPECT_EQ(first.Request(static_cast<unsigned long>(-1)), 0u);
        // For a named semaphore the state belongs to the name, not to the object: a request
        // through one object shows as owned in the other and blocks it, even in the same thread.
        EXPECT_TRUE(opened.IsOwned());
        EXPECT_EQ(opened.Request(20), static_cast<unsigned long>(ETIMEDOUT));
        first.Release();
        EXPECT_EQ(opened.Request(0), 0u);
        EXPECT_EQ(first.Request(0), static_cast<unsigned long>(ETIMEDOUT));  // not recursive
    }
    // Locals die in reverse order, so "opened" went first, still holding its request, and then the
    // creator "first". The new object must start out free.
    MutexSem fresh(name.c_str());  // the creator removed the name; made anew
    ASSERT_TRUE(fresh.Valid());
    EXPECT_EQ(fresh.Request(0), 0u);
    fresh.Release();
}

TEST(MutexSemTest, DestructorReleasesCountedRequests)
{
    std::string name = "zotar_test_rel_" + std::to_string(getpid());
    // This object comes first and so creates the name. It outlives "user", which means that the
    // later request tests the release and not a name made anew.
    MutexSem keeper(name.c_str());
    {
        MutexSem user(name.c_str());
        ASSERT_EQ(user.Request(0), 0u);
        EXPECT_EQ(keeper.Request(0), static_cast<unsigned long>(ETIMEDOUT));
    }
    EXPECT_EQ(keeper.Request(0), 0u);
    keeper.Release();
}

}  // namespace
