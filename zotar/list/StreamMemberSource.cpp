// CStreamMemberSource: decompressor and member filter, read until the next header.
#include "StreamMemberSource.h"

#include <cstdio>

#include "TrailingData.h"
#include "zotar.h"

CStreamMemberSource::CStreamMemberSource(const TParameters& params, IStreamRead& input, CArchiveFile* rewindable,
                                         CMemoryBudget& budget, CStatusLine& statusLine, const Estring& label)
    : params(params), input(input), rewindable(rewindable), budget(budget), statusLine(statusLine), label(label)
{
    Build();
}

CStreamMemberSource::~CStreamMemberSource() { members.reset(); }

// A fresh chain over input as it stands; the old one goes filter first.
void CStreamMemberSource::Build()
{
    members.reset();
    decompressor.reset(params.codec->reader(&input, params.threads, &budget, nullptr));
    members = std::make_unique<CStreamFilterReadTarRemove>(decompressor.get(), noNames, false, false);
    members->SetRecordObserver(this);
    ended = false;
    judged = false;
}

void CStreamMemberSource::MemberRead(const TMemberRecord& record)
{
    *pending = record;
    got = true;
}

// The filter calls MemberRead while it delivers a member's first block:
// reading stops at the first delivery after which a record came.
bool CStreamMemberSource::Next(TMemberRecord& record)
{
    if (ended)
        return false;
    pending = &record;
    got = false;
    while (!got) {
        int n = sizeof buffer;
        if (!members->Read(buffer, n)) {
            ended = true;
            return false;
        }
    }
    return true;
}

bool CStreamMemberSource::Complete()
{
    if (!judged)
        complete = ended && Finish();
    judged = true;
    return complete;
}

// The members have ended: in a failure, or at the end of the data, behind
// which no bytes may hide members.
bool CStreamMemberSource::Finish()
{
    const EStreamError& error = members->GetReadError();
    if (error.type == EStreamError::errMemory) {
        CTarProcessor::ReportOutOfMemory();
        return false;
    }
    if (error.Failed()) {
        statusLine.Print(stderr, Estring("Error reading input: ") + error.message.str());
        return false;
    }
    return CheckTrailingData(decompressor->TrailingBytes(), members->EndSeen(), statusLine, label);
}

bool CStreamMemberSource::Restart()
{
    if (!rewindable->Rewind()) {
        statusLine.Print(stderr, Estring("Error reading input: ") + rewindable->GetReadError().message.str());
        return false;
    }
    Build();
    return true;
}
