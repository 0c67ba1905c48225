// CStreamWriteFilterZstdSplice: zstd frames copied from the old archive and
// compressed anew.
#include "StreamWriteFilterZstdSplice.h"

#include <algorithm>
#include <cstring>

#include "Crc32.h"
#include "StreamWriteBase.h"
#include "StreamWriteFilterEncode.h"

class CStreamWriteFilterZstdSplice::CEncoderSink : public CStreamWriteBase
{
public:
    explicit CEncoderSink(CStreamWriteFilterZstdSplice& owner) : owner(owner) {}

    bool Write(const void* data, int length) override
    {
        if (length <= 0 || owner.Put(static_cast<const unsigned char*>(data), static_cast<size_t>(length)))
            return true;
        error = owner.GetWriteError();
        return false;
    }
    bool Close() override { return true; }
    void Abort() override {}

private:
    CStreamWriteFilterZstdSplice& owner;
};

CStreamWriteFilterZstdSplice::CStreamWriteFilterZstdSplice(IStreamWrite* out, ISpliceMap& spliceMap,
                                                           CFileReadAt& old, int level, int threads,
                                                           CMemoryBudget* budget, uint64_t seamSize,
                                                           uint64_t runSize)
    : CStreamWriteFilterSplice(out, spliceMap, old, maxBlock, 0),
      seamFrame(seamSize),
      runFrame(runSize),
      sink(new CEncoderSink(*this)),
      encoder(new CStreamWriteFilterZstd(sink.get(), level > 0 ? level : ZSTD_CLEVEL_DEFAULT, threads, runSize,
                                         budget)),
      checkThread(&decoded)
{
    SetCheck(&checkThread);
}

CStreamWriteFilterZstdSplice::~CStreamWriteFilterZstdSplice()
{
    Abort();  // after Close it only ends what Finish did not
}

void CStreamWriteFilterZstdSplice::Abort()
{
    CStreamWriteFilterSplice::Abort();
    encoder->Abort();
    checkThread.Abort();
}

void CStreamWriteFilterZstdSplice::Count(const unsigned char* data, size_t length)
{
    crc = Crc32(static_cast<uint32_t>(crc), data, length);
    total += static_cast<long long>(length);
}

// Everything output passes here; all but the last holdBytes go on.
bool CStreamWriteFilterZstdSplice::Put(const unsigned char* data, size_t length)
{
    written += static_cast<long long>(length);
    if (length >= holdBytes) {
        if (!Emit(held, heldCount) || !Emit(data, length - holdBytes))
            return false;
        std::memcpy(held, data + length - holdBytes, holdBytes);
        heldCount = holdBytes;
        return true;
    }
    unsigned char joined[2 * holdBytes];
    std::memcpy(joined, held, heldCount);
    std::memcpy(joined + heldCount, data, length);
    size_t all = heldCount + length;
    size_t pass = all > holdBytes ? all - holdBytes : 0;
    heldCount = all - pass;
    std::memcpy(held, joined + pass, heldCount);
    return Emit(joined, pass);
}

bool CStreamWriteFilterZstdSplice::Encode(const unsigned char* data, size_t length)
{
    const size_t piece = 1 << 20;
    for (size_t at = 0; at < length; at += piece) {
        int n = static_cast<int>(std::min(piece, length - at));
        if (!encoder->Write(data + at, n))
            return Failed(encoder->GetWriteError());
    }
    return true;
}

bool CStreamWriteFilterZstdSplice::EndEncoderFrame()
{
    return encoder->EndFrame() || Failed(encoder->GetWriteError());
}

bool CStreamWriteFilterZstdSplice::Fresh(const unsigned char* data, size_t length)
{
    Count(data, length);
    // A run goes on to the encoder as it comes, which cuts run frames; the
    // stretch held until it became one is let go.
    if (InRun())
        return Encode(data, length);
    if (!HoldFresh(data, length, static_cast<size_t>(runFrame)))
        return true;
    bool ok = Encode(HeldFresh().data(), HeldFresh().size());
    std::vector<unsigned char>().swap(HeldFresh());
    return ok;
}

// The stretch ends: a copy follows, or (last) the data ends. A long
// stretch is in the encoder already, cut into run frames by it.
bool CStreamWriteFilterZstdSplice::FlushFresh(bool last)
{
    std::vector<unsigned char>& fresh = HeldFresh();
    bool runs = EndStretch(last);
    size_t step = runs ? fresh.size() : static_cast<size_t>(seamFrame);
    for (size_t at = 0; at < fresh.size(); at += step) {
        if (!Encode(fresh.data() + at, std::min(step, fresh.size() - at)) || !EndEncoderFrame())
            return false;
    }
    fresh.clear();
    return EndEncoderFrame();
}

// Nothing precedes the first frame.
bool CStreamWriteFilterZstdSplice::Start() { return true; }

// Every frame holding data stands alone.
bool CStreamWriteFilterZstdSplice::Copyable(const TSpliceBlock& block)
{
    (void)block;
    return true;
}

bool CStreamWriteFilterZstdSplice::Copy(const TSpliceBlock& block, const unsigned char* data)
{
    if (!FlushFresh(false))
        return false;
    if (!ReadSpan(block))
        return false;
    Count(data, static_cast<size_t>(block.dataLength));
    return Put(Span().data(), Span().size());
}

// No data at all still makes one (empty) frame, a valid zstd file. The
// decoding thread sees the held-back bytes before output does, and must
// have found exactly the new data.
bool CStreamWriteFilterZstdSplice::Finish()
{
    if (!FlushFresh(true))
        return false;
    if (written == 0 && !encoder->Close())
        return Failed(encoder->GetWriteError());
    if (!FlushEmitted())
        return false;
    SetCheck(nullptr);
    bool checked = checkThread.Write(held, static_cast<int>(heldCount)) && checkThread.Close();
    if (!checked || decoded.DecodedLength() != total || decoded.DecodedCrc() != crc || total != Decided())
        return Failed(CompressionError(0));
    return Emit(held, heldCount);
}
