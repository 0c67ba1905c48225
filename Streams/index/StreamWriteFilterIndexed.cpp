// CStreamWriteFilterIndexed: a tar compressed into pieces that decode on
// their own, followed by the index that says where each piece and member is.
//
// Cutting. The tar is cut into pieces of at least pieceSize bytes (1 MiB)
// and fewer than twice that. A piece ends at the first member boundary (a
// member's first header block, or the end of its padded data) at or after
// pieceSize bytes, when one comes before 2 * pieceSize; otherwise, inside a
// member larger than that, at exactly pieceSize bytes. Pieces that begin
// where members begin let an edit that drops or replaces members encode
// afresh only the pieces their extents touch, and start the encoding of
// the next one at a clean boundary; a bound of twice the size keeps the
// work of one piece, and what an edit re-encodes, small. The tar layer
// reports a member before delivering its first byte, so once 2 * pieceSize
// bytes are held every boundary the rule may choose is known: the cut
// depends on the data and the members alone. At Close the rest is cut by
// the same rule, and a rest of at most pieceSize bytes is the last piece.
// A piece that an edit begins with a head its format keeps compressed
// (WriteHead) holds at least one byte more than the head, so that a change
// right behind a long head is not encoded on its own.
//
// Encoding. Each piece is a job on COrderedJobs: the format's encoder
// compresses it into a complete gzip member or zstd frame, and the CRC-32
// of the tar bytes and of the compressed bytes are taken on the worker. The
// pieces leave in order; each is entered in the index with its offsets. At
// most two jobs per worker are out, each within the memory budget. A piece
// an edit copies in the kernel is a job too, which holds no bytes: it waits
// for the pieces in front of it while the edit reads on, so that encoding
// the pieces that hold a change overlaps the rest of the edit; with none in
// front of it, it is copied at once.
//
// Close appends the format's carrier of the index, which every reader of
// the format passes over: the archive decodes to exactly the tar. The bytes
// do not depend on the number of threads.
#include "StreamWriteFilterIndexed.h"

#include <algorithm>

#include "Crc32.h"
#include "ReserveLarge.h"
#include "StreamWriteFilterEncode.h"

class CStreamWriteFilterIndexed::CPieceJob : public COrderedJobs::CJob
{
public:
    CPieceJob(const IPieceEncoder& encoder, std::vector<unsigned char> bytes, long long tarOffset)
        : encoder(&encoder),
          data(std::move(bytes)),
          tarOffset(tarOffset),
          tarLength(static_cast<long long>(data.size()))
    {
    }

    // A piece compressed already: the job only keeps its place in the order.
    // With a source it holds no bytes: Collect copies them from there.
    CPieceJob(std::vector<unsigned char> piece, long long tarOffset, const TIndexPiece& old, int source = -1)
        : tarOffset(tarOffset),
          tarLength(old.tarLength),
          out(std::move(piece)),
          dataCrc(old.dataCrc),
          compressedCrc(old.compressedCrc),
          ok(true),
          source(source),
          sourceOffset(old.compressedOffset),
          sourceLength(old.compressedLength)
    {
    }

    void Run() override
    {
        if (encoder == nullptr)
            return;
        dataCrc = Crc32(0, data.data(), data.size());
        ok = !head.bytes.empty() ? encoder->EncodeAfter(head, data.data(), data.size(), dataCrc, out)
                                 : encoder->Encode(data.data(), data.size(), dataCrc, out);
        head = TPieceHead();
        if (ok)
            compressedCrc = Crc32(0, out.data(), out.size());
        std::vector<unsigned char>().swap(data);  // the input is done with
    }

    const IPieceEncoder* encoder = nullptr;  // null: compressed already
    std::vector<unsigned char> data;
    TPieceHead head;  // what the piece begins with, kept compressed
    const long long tarOffset;
    const long long tarLength;
    std::vector<unsigned char> out;
    uint32_t dataCrc = 0;
    uint32_t compressedCrc = 0;
    bool ok = false;
    const int source = -1;  // a file to copy the piece from in the kernel, or -1
    const long long sourceOffset = 0;
    const long long sourceLength = 0;
};

CStreamWriteFilterIndexed::CStreamWriteFilterIndexed(IStreamWrite* out, std::unique_ptr<IPieceEncoder> pieceEncoder,
                                                     int threads, CMemoryBudget* budget,
                                                     CIndexMemberList* memberList, size_t size)
    : encoder(std::move(pieceEncoder)),
      members(memberList),
      pieceSize(size > 0 ? size : encoder->PieceSize()),
      maxInFlight(2 * COrderedJobs::WorkersWithin(threads, budget, encoder->Memory(2 * pieceSize))),
      jobs(COrderedJobs::WorkersWithin(threads, budget, encoder->Memory(2 * pieceSize)), budget)
{
    SetOutput(out);
    index.format = encoder->Format();
}

CStreamWriteFilterIndexed::~CStreamWriteFilterIndexed()
{
    Abort();  // after Close this does nothing
}

bool CStreamWriteFilterIndexed::Fail(const EStreamError& why)
{
    if (!failed)
        error = why;
    failed = true;
    return false;
}

bool CStreamWriteFilterIndexed::Write(const void* data, int count)
{
    if (failed)
        return false;
    if (closed)
        return Fail(CompressionError(0));  // the carrier ends the archive: nothing may follow
    if (count <= 0)
        return true;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Room for the longest piece and what may come behind it before the
    // cut, once, rather than as the vector grows.
    if (pending.size() + static_cast<size_t>(count) > pending.capacity())
        ReserveLarge(pending, std::max(pending.size() + static_cast<size_t>(count), LeastPiece() + 2 * pieceSize));
    pending.insert(pending.end(), bytes, bytes + count);
    return CutPieces(false);
}

// What is held becomes pieces, so that the next piece begins here. False
// once the filter failed or closed.
bool CStreamWriteFilterIndexed::EndPieces()
{
    if (failed)
        return false;
    if (closed)
        return Fail(CompressionError(0));
    return CutPieces(true);
}

// What is held becomes pieces that end here, then the copy follows them in
// the order of the queue, so that it leaves behind every piece before it.
bool CStreamWriteFilterIndexed::AppendPiece(const std::vector<unsigned char>& piece, const TIndexPiece& old, int source)
{
    if (!EndPieces())
        return false;
    bool done = false;
    if (!CopyInKernel(old, source, done))
        return false;
    if (done) {
        pendingOffset += old.tarLength;
        return true;
    }
    if (copyTarget != nullptr && source >= 0 && kernelCopies) {
        // Its bytes are not needed: the copy waits in the queue for the
        // pieces in front of it, while the caller goes on.
        jobs.Submit(std::make_unique<CPieceJob>(std::vector<unsigned char>(), pendingOffset, old, source));
        pendingOffset += old.tarLength;
        return CollectReady();
    }
    while (encodesOut >= maxInFlight)
        if (!Collect(true))
            return false;
    CMemoryBudget::CTicket ticket;
    while (!jobs.Reserve(piece.size(), ticket))
        if (!Collect(true))
            return false;
    jobs.Submit(std::make_unique<CPieceJob>(piece, pendingOffset, old), std::move(ticket));
    encodesOut++;
    pendingOffset += old.tarLength;
    return true;
}

bool CStreamWriteFilterIndexed::WriteHead(TPieceHead kept, const unsigned char* data)
{
    if (!EndPieces())
        return false;
    pending.assign(data, data + kept.tarLength);
    head = std::move(kept);
    return true;
}

// The first piece tells whether the file system copies in the kernel; it is
// copied once the queue is empty (done). Once it did, a later piece is
// copied at once when nothing waits in front of it (as between the pieces
// of a long kept stretch: a worker's round trip for each would cost more
// than the copy), and is otherwise a copy queued behind those pieces. A
// file system that cannot copy so makes every piece go through memory.
bool CStreamWriteFilterIndexed::CopyInKernel(const TIndexPiece& old, int source, bool& done)
{
    done = false;
    if (copyTarget == nullptr || source < 0 || (kernelCopies && jobs.Outstanding() > 0))
        return true;
    while (jobs.Outstanding() > 0)
        if (!Collect(true))
            return false;
    int rc = copyTarget->CopyFrom(source, old.compressedOffset, old.compressedLength);
    // Only the first copy may find that the file system cannot copy so; a
    // refusal after copies went through is a failure, as it is in Collect.
    if (!kernelCopies && IFileCopyTarget::Unsupported(rc)) {
        copyTarget = nullptr;
        return true;
    }
    if (rc != 0)
        return Fail(EStreamError::FromOS(rc));
    kernelCopies = true;
    EnterPiece(old.compressedLength, pendingOffset, old.tarLength, old.compressedCrc, old.dataCrc);
    done = true;
    return true;
}

void CStreamWriteFilterIndexed::EnterPiece(long long length, long long tarOffset, long long tarLength,
                                           uint32_t compressedCrc, uint32_t dataCrc)
{
    TIndexPiece piece;
    piece.compressedOffset = written;
    piece.compressedLength = length;
    piece.tarOffset = tarOffset;
    piece.tarLength = tarLength;
    piece.compressedCrc = compressedCrc;
    piece.dataCrc = dataCrc;
    index.pieces.push_back(piece);
    written += length;
}

// Submits every piece the rule can cut from what is held: all of it when
// final, else as long as a piece of the most bytes the rule allows is held.
bool CStreamWriteFilterIndexed::CutPieces(bool final)
{
    if (final) {
        const size_t half = HalfRun();
        if (half > 0 && !Submit(TakePiece(half)))
            return false;
        pendingOffset += static_cast<long long>(half);
    }
    while (!pending.empty() && (final || pending.size() >= LeastPiece() + pieceSize)) {
        const size_t length = CutLength(final);
        if (!Submit(TakePiece(length)))
            return false;
        pendingOffset += static_cast<long long>(length);
    }
    return true;
}

// The first length bytes held, taken out: all of them without a copy.
std::vector<unsigned char> CStreamWriteFilterIndexed::TakePiece(size_t length)
{
    std::vector<unsigned char> piece;
    if (length == pending.size()) {
        piece.swap(pending);
        return piece;
    }
    ReserveLarge(piece, length);
    piece.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
    return piece;
}

// Fewest tar bytes the next piece holds, unless it is the last: a piece
// that begins with a head holds something behind it, as a piece cut there
// would be the head alone.
size_t CStreamWriteFilterIndexed::LeastPiece() const
{
    return std::max(pieceSize, head.tarLength + 1);
}

// Length of the first half of a last run that the encoder halves, or 0: up
// to the first member boundary in the third quarter of the run, else to its
// middle, so that neither half holds less than a quarter of it.
size_t CStreamWriteFilterIndexed::HalfRun()
{
    const size_t held = pending.size();
    if (!encoder->HalvesLastRun() || !head.bytes.empty() || held <= pieceSize / 2 || held > 2 * pieceSize)
        return 0;
    const long long boundary = FirstBoundary(pendingOffset + static_cast<long long>(held / 2),
                                             pendingOffset + static_cast<long long>(held / 4 * 3));
    return boundary >= 0 ? static_cast<size_t>(boundary - pendingOffset) : held / 2;
}

// Length of the next piece, from pending[0].
size_t CStreamWriteFilterIndexed::CutLength(bool final)
{
    const size_t held = pending.size();
    const size_t least = LeastPiece();
    if (final && held <= least)
        return held;
    const size_t below = std::min(held, least + pieceSize);
    long long boundary = FirstBoundary(pendingOffset + static_cast<long long>(least),
                                       pendingOffset + static_cast<long long>(below));
    return boundary >= 0 ? static_cast<size_t>(boundary - pendingOffset) : least;
}

// The first member boundary in [from, below), or -1.
long long CStreamWriteFilterIndexed::FirstBoundary(long long from, long long below)
{
    if (members == nullptr)
        return -1;
    const std::vector<TIndexMember>& list = members->Members();
    // Members that end before this piece begins are never asked for again.
    while (memberCursor < list.size() && list[memberCursor].headerLength > 0 &&
           list[memberCursor].End() <= pendingOffset)
        memberCursor++;
    for (size_t i = memberCursor; i < list.size() && list[i].headerOffset < below; i++) {
        const TIndexMember& m = list[i];
        if (m.headerOffset >= from)
            return m.headerOffset;
        if (m.headerLength > 0 && m.End() >= from && m.End() < below)
            return m.End();
    }
    return -1;
}

bool CStreamWriteFilterIndexed::Submit(std::vector<unsigned char> piece)
{
    const size_t length = piece.size();
    if (!encoder->LevelOk())
        return Fail(CompressionError(0));
    while (encodesOut >= maxInFlight)
        if (!Collect(true))
            return false;
    CMemoryBudget::CTicket ticket;
    const uint64_t memory =
        head.bytes.empty() ? encoder->Memory(length) : encoder->MemoryAfter(length) + head.bytes.size();
    while (!jobs.Reserve(memory, ticket))
        if (!Collect(true))
            return false;
    auto job = std::make_unique<CPieceJob>(*encoder, std::move(piece), pendingOffset);
    job->head = std::move(head);
    head = TPieceHead();
    jobs.Submit(std::move(job), std::move(ticket));
    encodesOut++;
    return CollectReady();
}

// Whatever is done already goes out now.
bool CStreamWriteFilterIndexed::CollectReady()
{
    while (jobs.Outstanding() > 0)
        if (!Collect(false))
            return !failed;
    return true;
}

// Takes back the oldest job (waiting for it when wait is set), writes its
// piece and enters it in the index. False when none was ready, or with the
// error set.
bool CStreamWriteFilterIndexed::Collect(bool wait)
{
    std::unique_ptr<COrderedJobs::CJob> taken = jobs.TakeNext(wait);
    if (!taken)
        return false;
    CPieceJob& job = static_cast<CPieceJob&>(*taken);
    if (job.source < 0)
        encodesOut--;
    if (failed)
        return false;
    if (job.OutOfMemory())
        return Fail(EStreamError::OutOfMemory());
    if (!job.ok)
        return Fail(CompressionError(0));
    if (job.source >= 0) {
        // The file system copied the first piece: failing now is an error.
        if (int rc = copyTarget->CopyFrom(job.source, job.sourceOffset, job.sourceLength))
            return Fail(EStreamError::FromOS(rc));
        EnterPiece(job.sourceLength, job.tarOffset, job.tarLength, job.compressedCrc, job.dataCrc);
        return true;
    }
    if (!output->Write(job.out.data(), static_cast<int>(job.out.size())))
        return Fail(output->GetWriteError());
    EnterPiece(static_cast<long long>(job.out.size()), job.tarOffset, job.tarLength, job.compressedCrc, job.dataCrc);
    return true;
}

bool CStreamWriteFilterIndexed::Close()
{
    if (closed)
        return !failed;
    closed = true;
    if (failed)
        return false;
    if (!CutPieces(true))
        return false;
    while (jobs.Outstanding() > 0)
        if (!Collect(true))
            return false;
    index.compressedLength = written;
    index.tarLength = pendingOffset;
    if (members != nullptr) {
        index.members = members->TakeMembers();
        index.traits = members->Traits();
    }
    std::vector<unsigned char> carrier;
    encoder->Carrier().Build(index, carrier);
    if (!encoder->WrapCarrier(carrier))
        return Fail(CompressionError(0));
    if (!output->Write(carrier.data(), static_cast<int>(carrier.size())))
        return Fail(output->GetWriteError());
    return true;
}

void CStreamWriteFilterIndexed::Abort()
{
    if (!BeginAbort(closed, failed))
        return;
    while (jobs.TakeNext(true))  // run and dropped
        ;
    pending.clear();
    head = TPieceHead();
}
