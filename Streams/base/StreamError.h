// EStreamError: the record of a stream's last failure, fetched by the caller.
#pragma once

#include "Estring.h"

class EStreamError
{
public:
    // errMemory: an allocation failed (std::bad_alloc on whichever thread).
    enum EErrorType : unsigned char { errNone = 0, errOS = 1, errStream = 2, errMemory = 3 };

    EStreamError() : type(errNone), code(0) {}
    EStreamError(EErrorType type, int code, const char* message) : type(type), code(code), message(message) {}
    EStreamError(const EStreamError&) = default;
    EStreamError& operator=(const EStreamError&) = default;
    ~EStreamError() = default;

    bool Failed() const { return type != errNone; }

    // An errOS record for an errno value, with the system's text.
    static EStreamError FromOS(int code);
    // The errMemory record.
    static EStreamError OutOfMemory();
    // The record of a Write or Close after Abort.
    static EStreamError Abandoned();

    EErrorType type;
    int code;
    Estring message;
};
