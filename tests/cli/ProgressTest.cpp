// The progress line: on a terminal it appears during a slow pass and is
// gone at the end; elsewhere nothing appears unless --progress asks.
#include <regex>

#include "CliTest.h"
#include "ProcessHelpers.h"

namespace cli {
namespace {

// One drawing of the line: back to the start, the text, erase the rest.
const std::regex kDrawn("\r(zotar: [0-9.]+ (B|KiB|MiB) of [0-9.]+ (B|KiB|MiB) \\([0-9]+%\\), [0-9.]+ (B|KiB|MiB)/s"
                        "(, [0-9]+:[0-9][0-9] left)?)\033\\[K");
const char kErase[] = "\r\033[K";

class Progress : public CliTest
{
protected:
    // An update that takes about two seconds: the tar in fakebin waits
    // before it runs the real one.
    void SetUp() override
    {
        MakeTree();
        MakeArchive("arc.tgz", kGzip);
        Shell("mkdir fakebin && printf '#!/bin/sh\\nsleep 1.6\\nexec %s \"$@\"\\n' \"$(command -v tar)\" > fakebin/tar "
              "&& chmod +x fakebin/tar");
        slowTar = "PATH=" + Path("fakebin") + ":$PATH";
    }

    bool Updated() { return Shell("tar -tzf arc.tgz | tail -n 1") == "src/a.txt\n"; }

    std::string slowTar;
};

TEST_F(Progress, LineOnATerminalIsErasedAtTheEnd)
{
    TerminalRun run = RunOnTerminal(tmp.path(), "-u arc.tgz src/a.txt", "", slowTar);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Updated());
    std::smatch first;
    ASSERT_TRUE(std::regex_search(run.output, first, kDrawn)) << run.output;
    // The archive was read before tar began: the line knows it all.
    EXPECT_NE(first.str(1).find("(100%)"), std::string::npos) << first.str(1);
    // Nothing but drawings of the line, and the erasure last.
    ASSERT_GE(run.output.size(), sizeof kErase - 1);
    EXPECT_EQ(run.output.substr(run.output.size() - (sizeof kErase - 1)), kErase);
    std::string rest = std::regex_replace(run.output.substr(0, run.output.size() - (sizeof kErase - 1)), kDrawn, "");
    EXPECT_EQ(rest, "") << run.output;
}

TEST_F(Progress, NothingUnlessATerminalOrAsked)
{
    const struct
    {
        const char* options;  // of run_on_pty.py
        const char* args;
        bool lines;  // plain progress lines expected
    } cases[] = {
        {"--file", "-u arc.tgz src/a.txt", false},
        {"", "--no-progress -u arc.tgz src/a.txt", false},
        {"--file", "--progress -u arc.tgz src/a.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.args);
        TerminalRun run = RunOnTerminal(tmp.path(), c.args, c.options, slowTar);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(Updated());
        if (!c.lines) {
            EXPECT_EQ(run.output, "");
            continue;
        }
        // One plain line a second, without control codes.
        EXPECT_TRUE(std::regex_match(run.output, std::regex("(zotar: [^\r\033\n]+ of [^\r\033\n]+\n)+")))
            << run.output;
    }
}

}  // namespace
}  // namespace cli
