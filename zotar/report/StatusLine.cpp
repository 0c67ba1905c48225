// CStatusLine: a carriage return and "erase to the end of the line" redraw it.
#include "StatusLine.h"

#include "Terminal.h"

namespace {

const char eraseLine[] = "\r\033[K";

}  // namespace

CStatusLine::CStatusLine(EMode mode) : mode(mode) {}

CStatusLine::~CStatusLine() { Clear(); }

CStatusLine::EMode CStatusLine::ModeFor(TParameters::EProgress progress, bool errorIsTerminal)
{
    if (progress == TParameters::progressOff)
        return modeOff;
    if (errorIsTerminal)
        return modeTerminal;
    return progress == TParameters::progressOn ? modePlain : modeOff;
}

void CStatusLine::Show(const Estring& line)
{
    std::lock_guard<std::mutex> hold(lock);
    if (mode == modePlain) {
        fputs((line + "\n").str(), stderr);
        fflush(stderr);
    } else if (mode == modeTerminal) {
        text = line;
        Draw();
    }
}

void CStatusLine::Clear()
{
    std::lock_guard<std::mutex> hold(lock);
    Erase();
}

void CStatusLine::Print(FILE* stream, const Estring& message)
{
    std::lock_guard<std::mutex> hold(lock);
    bool redraw = shown;
    Erase();
    fputs(message.str(), stream);
    fflush(stream);
    if (redraw)
        Draw();
}

// A line longer than the terminal is wide would wrap, and the carriage
// return could then no longer reach its start.
void CStatusLine::Draw()
{
    Estring line = text;
    int columns = TerminalColumns(2);
    if (columns > 1 && line.length() >= columns)
        line = line.left(columns - 1);
    fputs(("\r" + line + "\033[K").str(), stderr);
    fflush(stderr);
    shown = true;
}

void CStatusLine::Erase()
{
    if (!shown)
        return;
    fputs(eraseLine, stderr);
    fflush(stderr);
    shown = false;
}
