// CStreamWriteFilterIndexed: compresses a tar into independent pieces and
// appends the index of its pieces and members.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ArchiveIndex.h"
#include "FileCopyTarget.h"
#include "IndexMemberList.h"
#include "OrderedJobs.h"
#include "PieceEncoder.h"
#include "StreamWriteFilterBase.h"

class CStreamWriteFilterIndexed : public CStreamWriteFilterBase
{
public:
    // --- construction
    // encoder: the format's (owned). threads: workers, at least 1; budget:
    // not owned, may be null. members: the tar layer's reports (not owned;
    // null: pieces are cut at fixed sizes and the index lists no member),
    // which Close takes into the index, leaving the list empty.
    // pieceSize: least tar bytes a piece holds (all but the last; fewer
    // than twice as many), 0: the encoder's PieceSize(); tests make it
    // small. The bytes
    // written depend on the data, the members and pieceSize alone.
    CStreamWriteFilterIndexed(IStreamWrite* output, std::unique_ptr<IPieceEncoder> encoder, int threads,
                              CMemoryBudget* budget, CIndexMemberList* members,
                              size_t pieceSize = 0);
    ~CStreamWriteFilterIndexed() override;  // Abort unless closed; every worker joined

    // --- writing
    // True: all count bytes taken. False: "Compression error", "out of
    // memory" or output's own record; every later Write fails too.
    bool Write(const void* data, int count) override;
    // Appends a piece compressed already (one an edit copies from the old
    // archive, its bytes checked against old.compressedCrc), which decodes
    // to old.tarLength bytes of the tar with old.dataCrc: the tar written so
    // far is cut into pieces that end where it begins. The index enters it
    // with its new offsets. False as for Write.
    // With a copy target and source (an open descriptor of the old archive,
    // else -1) the piece goes from there to the output inside the kernel
    // (see IFileCopyTarget); piece must hold its bytes all the same, for a
    // file system that cannot copy so. The first such piece is copied once
    // every piece in front of it is out; after it did, a later one is copied
    // at once when no piece is out, and otherwise waits in the queue behind
    // the pieces being encoded while this returns. A copy that fails after
    // the first went through fails the writer.
    bool AppendPiece(const std::vector<unsigned char>& piece, const TIndexPiece& old, int source = -1);
    // Begins the next piece with head, the leading part of an old piece
    // that the format keeps compressed (IPieceEncoder::Head), which decodes
    // to data[0, head.tarLength): the tar written so far is cut into pieces
    // that end here, and the tar written next is encoded after the head.
    // That piece is cut as any other, but at no fewer than
    // head.tarLength + 1 bytes. False as for Write.
    bool WriteHead(TPieceHead head, const unsigned char* data);
    // The output's way to take bytes straight from a file (not owned; null:
    // none): the bottom of the chain, which this filter's output leads to.
    void SetCopyTarget(IFileCopyTarget* target) { copyTarget = target; }
    // Compresses the rest, writes it and the index's carrier; output stays
    // open. A second Close adds nothing and returns what the first did.
    bool Close() override;
    // Drops the pieces in flight and the data held: no carrier is written.
    void Abort() override;

    // --- after Close
    // The index the carrier holds.
    const CArchiveIndex& Index() const { return index; }

private:
    class CPieceJob;

    bool EndPieces();
    bool CutPieces(bool final);
    size_t HalfRun();
    size_t CutLength(bool final);
    size_t LeastPiece() const;
    long long FirstBoundary(long long from, long long below);
    std::vector<unsigned char> TakePiece(size_t length);
    bool Submit(std::vector<unsigned char> piece);
    bool Collect(bool wait);
    bool CollectReady();
    bool CopyInKernel(const TIndexPiece& old, int source, bool& done);
    void EnterPiece(long long length, long long tarOffset, long long tarLength, uint32_t compressedCrc,
                    uint32_t dataCrc);
    bool Fail(const EStreamError& why);

    std::unique_ptr<IPieceEncoder> encoder;  // before jobs: workers use it
    CIndexMemberList* members;               // not owned; may be null
    const size_t pieceSize;
    const int maxInFlight;
    std::vector<unsigned char> pending;  // tar bytes not yet in a piece
    long long pendingOffset = 0;         // tar offset of pending[0]
    TPieceHead head;                     // what pending's first piece begins with
    size_t memberCursor = 0;             // first member that may still end ahead
    long long written = 0;               // compressed bytes out
    CArchiveIndex index;
    IFileCopyTarget* copyTarget = nullptr;  // not owned
    bool kernelCopies = false;              // copyTarget has copied a piece
    int encodesOut = 0;                     // jobs out that hold bytes
    bool failed = false;
    bool closed = false;
    COrderedJobs jobs;  // last: its workers are joined first
};
