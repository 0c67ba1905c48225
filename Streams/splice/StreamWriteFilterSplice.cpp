// CStreamWriteFilterSplice: which bytes of the new data are copied as old
// compressed blocks and which are compressed anew.
#include "StreamWriteFilterSplice.h"

#include <algorithm>
#include <cstring>

#include "Crc32.h"
#include "StreamWriteFilterEncode.h"

namespace {
// Splits the new data between two hooks: Copy for old blocks that can be reused whole, Fresh for
// the other bytes. Write appends to pending and runs Decide, which asks the map where the next
// undecided byte came from; Close decides the rest, then finishes and flushes. pending[head] is
// the byte at new offset decided and pending ends at received, so they must move together.
const size_t emitChunk = 65536;
const size_t compactSlack = 1 << 20;
const size_t writeSlack = 65536;
}

CStreamWriteFilterSplice::CStreamWriteFilterSplice(IStreamWrite* out, ISpliceMap& spliceMap, CFileReadAt& old,
                                                   long long maxBlock, unsigned historyBytes)
    : map(spliceMap), bound(maxBlock), history(historyBytes), oldArchive(old)
{
    SetOutput(out);
    // What the buffer holds between compactions (and a writer's piece or
    // so beyond), taken at once: grown by doubling it would touch twice
    // the memory, in fresh pages each time.
    pending.reserve(history + compactSlack + writeSlack);
}

bool CStreamWriteFilterSplice::StartOnce()
{
    if (started)
        return true;
    // Set before Start runs, so a failed Start is not tried again.
    started = true;
    return Start() || Failed(error);
}

bool CStreamWriteFilterSplice::Write(const void* data, int count)
{
    if (failed)
        return false;
    if (count <= 0)
        return true;
    if (!StartOnce())
        return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    pending.insert(pending.end(), bytes, bytes + count);
    received += count;
    if (!Decide(false))
        return false;
    Compact();
    return true;
}

bool CStreamWriteFilterSplice::Close()
{
    if (closed)
        return !failed;
    closed = true;
    if (failed || !StartOnce() || !Decide(true) || !Finish() || !FlushEmitted()) {
        failed = true;
        return false;
    }
    return true;
}

void CStreamWriteFilterSplice::Abort()
{
    if (!BeginAbort(closed, failed))
        return;
    std::vector<unsigned char>().swap(pending);
    std::vector<unsigned char>().swap(emitted);
    std::vector<unsigned char>().swap(span);
    head = 0;
}

// Drops decided bytes from the front of the buffer, keeping the history.
void CStreamWriteFilterSplice::Compact()
{
    // Waiting for compactSlack (1 MiB) beyond the history spares an erase, which moves all the
    // bytes behind it, on each small write.
    if (head < history + compactSlack)
        return;
    size_t drop = head - history;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(drop));
    head -= drop;
}

const unsigned char* CStreamWriteFilterSplice::Recent(unsigned& length) const
{
    // Near the start fewer than history bytes are decided, so length may be smaller, even 0. The
    // pointer holds only until pending changes.
    size_t have = std::min<size_t>(head, history);
    length = static_cast<unsigned>(have);
    return pending.data() + head - have;
}

bool CStreamWriteFilterSplice::TakeFresh(long long end)
{
    size_t n = static_cast<size_t>(end - decided);
    if (!Fresh(pending.data() + head, n))
        return Failed(error);
    head += n;
    decided = end;
    return true;
}

bool CStreamWriteFilterSplice::TakeCopy(const TSpliceBlock& block)
{
    if (!Copy(block, pending.data() + head))
        return Failed(error);
    map.BlockCopied();
    copiedAny = true;
    head += static_cast<size_t>(block.dataLength);
    decided += block.dataLength;
    return true;
}

// One step per stretch of equal fate, until the rest must wait for more
// data or reports. Each step moves decided forward.
bool CStreamWriteFilterSplice::Decide(bool closing)
{
    while (decided < received) {
        TSpliceRange run;
        long long next;
        if (!map.FindRange(decided, run, next)) {
            // New data, not from the old archive.
            if (!TakeFresh(std::min(next, received)))
                return false;
            continue;
        }
        long long runEnd = run.outStart + run.length;
        // Equality is not enough: at received == runEnd the next report may still extend the run,
        // while a byte past runEnd shows that it ended.
        bool runFinal = closing || received > runEnd;  // the run cannot grow any more
        long long limit = std::min(runEnd, received);
        long long at = run.inStart + (decided - run.outStart);
        map.Release(decided, at);
        TSpliceBlock block;
        ISpliceMap::EFind found = map.FindBlock(at, block);
        bool ok;
        if (found == ISpliceMap::findUnknown) {
            if (!closing && !runFinal && received - decided < bound)
                break;
            ok = TakeFresh(limit);
        } else if (found == ISpliceMap::findPassed) {
            long long gap = block.dataStart - at;
            // Compared before adding: with no next block dataStart is LLONG_MAX, and decided + gap
            // could overflow.
            ok = TakeFresh(gap >= limit - decided ? limit : decided + gap);
        } else {
            // With outStart 1000 and inStart 5000, decided 1200 gives at 5200; a block of 300
            // bytes starting there ends at new offset 1500.
            long long blockEnd = decided + (block.dataStart + block.dataLength - at);
            // Only a block met at its first byte can be copied whole. If the run may still grow or
            // bytes are still to come, the loop stops and waits, which the bound on dataLength
            // keeps short. The history must lie in this run too, since decoding the block reads
            // it: 10000 bytes into the run, a block with history 32768 is encoded afresh.
            if (block.dataStart != at || block.dataLength >= bound || !Copyable(block))
                ok = TakeFresh(std::min(limit, blockEnd));
            else if (runEnd < blockEnd && runFinal)
                ok = TakeFresh(limit);
            else if (runEnd < blockEnd || received < blockEnd)
                break;
            else if (decided - run.outStart < static_cast<long long>(block.history))
                ok = TakeFresh(blockEnd);
            else
                ok = TakeCopy(block);
        }
        if (!ok)
            return false;
    }
    // A block still waiting for its last bytes will not get them now, so its part is encoded.
    if (closing && decided < received)
        return TakeFresh(received);
    return true;
}

bool CStreamWriteFilterSplice::ReadSpan(const TSpliceBlock& block)
{
    long long first = block.bitStart / 8;
    // Bits 13 up to 30 lie in bytes 1 to 3: first is 1 and bytes is 37 / 8 - 1 = 3. Rounding
    // outwards matches the range spanCrc covers.
    long long bytes = (block.bitEnd + 7) / 8 - first;
    if (bytes <= 0)
        return Failed(CompressionError(0));
    span.resize(static_cast<size_t>(bytes));
    int rc = oldArchive.ReadAt(span.data(), bytes, first);
    if (rc != 0)
        return Failed(EStreamError::FromOS(rc));
    if (Crc32(0, span.data(), span.size()) != block.spanCrc)
        return Failed(CompressionError(0));
    return true;
}

// Small pieces (headers, the bits around a copied block) are gathered;
// a large one with nothing gathered before it goes out as it is.
bool CStreamWriteFilterSplice::Emit(const void* data, size_t length)
{
    if (emitted.empty() && length >= emitChunk)
        return Pass(data, length);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    emitted.insert(emitted.end(), bytes, bytes + length);
    if (emitted.size() >= emitChunk)
        return FlushEmitted();
    return true;
}

bool CStreamWriteFilterSplice::FlushEmitted()
{
    if (emitted.empty())
        return true;
    if (!Pass(emitted.data(), emitted.size()))
        return false;
    emitted.clear();
    return true;
}

bool CStreamWriteFilterSplice::Pass(const void* data, size_t length)
{
    const int count = static_cast<int>(length);
    if (!output->Write(data, count))
        return Failed(output->GetWriteError());
    // check gets the same bytes in the same order, but only once the output has taken them.
    if (check != nullptr && !check->Write(data, count))
        return Failed(check->GetWriteError());
    return true;
}

bool CStreamWriteFilterSplice::Failed(const EStreamError& why)
{
    error = why;
    failed = true;
    return false;
}

bool CStreamWriteFilterSplice::HoldFresh(const unsigned char* data, size_t length, size_t runBytes)
{
    held.insert(held.end(), data, data + length);
    // With runBytes 100, two calls of 60 bytes return false, then true; after that even a 5-byte
    // call returns true until EndStretch resets longStretch.
    if (!longStretch && held.size() < runBytes)
        return false;
    longStretch = true;
    return true;
}

bool CStreamWriteFilterSplice::EndStretch(bool last)
{
    // A last stretch shorter than runBytes still counts as long when no block was copied, as in a
    // small archive encoded wholly anew.
    bool run = longStretch || (last && !copiedAny);
    longStretch = false;
    return run;
}
