// CStreamMemberSource: an archive's members from one pass over its compressed stream.
#pragma once

#include <memory>

#include "ArchiveFile.h"
#include "FnStringCollection.h"
#include "MemberRecordObserver.h"
#include "MemberSource.h"
#include "MemoryBudget.h"
#include "Parameters.h"
#include "StatusLine.h"
#include "StreamFilterReadTarRemove.h"

// The chain an edit reads through: the format's decompressor, then the
// member filter, here without names, so that it leaves nothing out; it
// checks every header and reads every member's data, and tells this
// source what each member's headers say. The data are read and dropped.
// A damaged archive (a failed check of the compression, a bad header, an
// end inside a member) and data behind the compressed stream that may hide
// members end the pass incomplete, as they fail an edit.
class CStreamMemberSource : public IMemberSource, private IMemberRecordObserver
{
public:
    // --- construction
    // input: the archive's bytes; rewindable: the same archive when it can
    // be read again (null: a pipe). Neither is owned; with budget and
    // statusLine both must outlive the source. label: the archive's name
    // as a message shows it.
    CStreamMemberSource(const TParameters& params, IStreamRead& input, CArchiveFile* rewindable,
                        CMemoryBudget& budget, CStatusLine& statusLine, const Estring& label);
    ~CStreamMemberSource() override;
    CStreamMemberSource(const CStreamMemberSource&) = delete;
    CStreamMemberSource& operator=(const CStreamMemberSource&) = delete;

    // --- IMemberSource
    bool Next(TMemberRecord& record) override;
    bool Complete() override;
    bool Restartable() const override { return rewindable != nullptr; }
    bool Restart() override;

private:
    void MemberRead(const TMemberRecord& record) override;
    void Build();
    bool Finish();

    const TParameters& params;
    IStreamRead& input;           // not owned
    CArchiveFile* rewindable;     // not owned; null: input cannot be read again
    CMemoryBudget& budget;        // not owned
    CStatusLine& statusLine;      // not owned
    Estring label;
    FnStringCollection noNames;   // the filter leaves nothing out
    // The chain, decompressor below the filter; the filter goes first.
    std::unique_ptr<IStreamReadFilter> decompressor;
    std::unique_ptr<CStreamFilterReadTarRemove> members;
    TMemberRecord* pending = nullptr;  // where MemberRead puts the record Next waits for
    bool got = false;                  // MemberRead has filled pending
    bool ended = false;                // Next has said false
    bool judged = false;               // Complete has looked at the end
    bool complete = false;             // what it found
    char buffer[16384];                // the members' data, read and dropped
};
