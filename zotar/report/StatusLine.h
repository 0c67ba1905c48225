// CStatusLine: one line of standard error kept up to date while a pass runs.
#pragma once

#include <cstdio>
#include <mutex>

#include "Estring.h"
#include "Parameters.h"

// On a terminal the line is drawn in place and erased again, so that nothing
// of it remains; everything else printed while it is shown (the -v listing,
// messages) goes through Print, which erases the line, prints, and draws it
// again, so the two never mix. Elsewhere (--progress) each Show prints one
// plain line. Any thread may call any member.
class CStatusLine
{
public:
    enum EMode { modeOff, modeTerminal, modePlain };

    // --- construction
    explicit CStatusLine(EMode mode);
    ~CStatusLine();  // Clear
    CStatusLine(const CStatusLine&) = delete;
    CStatusLine& operator=(const CStatusLine&) = delete;

    // --progress or --no-progress, and whether standard error is a terminal.
    static EMode ModeFor(TParameters::EProgress progress, bool errorIsTerminal);
    EMode Mode() const { return mode; }

    // --- the line
    // Terminal: text takes the place of the line shown (cut to the width of
    // the terminal); plain: text and a line break. Nothing when off.
    void Show(const Estring& text);
    // Erases the line on a terminal; it stays away until the next Show.
    void Clear();

    // --- everything else
    // Writes text to stream (stdout or stderr) with the line out of its way.
    void Print(FILE* stream, const Estring& text);

private:
    void Draw();   // lock held
    void Erase();  // lock held

    std::mutex lock;
    const EMode mode;
    Estring text;        // the line last shown
    bool shown = false;  // on a terminal: the line is on the screen
};
