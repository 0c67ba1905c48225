// Tar member-removal filter: drops named members from a tar stream in one pass.
#include "StreamFilterReadTarRemove.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "EscapeName.h"
#include "IndexReader.h"
#include "TrailingIndexCarrier.h"

namespace {

// Header field offsets, from the start of a header block.
const int offName = 0, lenName = 100;
const int offMode = 100, lenMode = 8;
const int offUid = 108, lenUid = 8;
const int offGid = 116, lenGid = 8;
const int offSize = 124, lenSize = 12;
const int offMtime = 136, lenMtime = 12;
const int offChecksum = 148, lenChecksum = 8;
const int offTypeflag = 156;
const int offLinkname = 157, lenLinkname = 100;
const int offMagic = 257;
const int offUname = 265, lenUname = 32;
const int offGname = 297, lenGname = 32;
const int offDevMajor = 329, offDevMinor = 337, lenDev = 8;
const int offPrefix = 345, lenPrefix = 155;
const int offIsExtended = 482;         // old GNU sparse header
const int offRealSize = 483, lenRealSize = 12;  // old GNU sparse header: the file's whole size
const int offSparseIsExtended = 504;   // old GNU sparse-extension block
const int lenEndCheck = 500;           // an end-of-archive block is zero up to here

// GNU headers keep atime and ctime where POSIX ustar has its prefix.
const char gnuMagic[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', '\0'};

// The largest size that still pads to whole blocks in 64 bits.
const long long maxMemberSize = LLONG_MAX - (CStreamFilterReadTarRemove::blockSize - 1);

bool IsEndBlock(const char* block)
{
    for (int i = 0; i < lenEndCheck; i++)
        if (block[i] != 0)
            return false;
    return true;
}

bool IsExtensionHeader(char typeflag)
{
    return typeflag == 'L' || typeflag == 'K' || typeflag == 'x';
}

// Headers that tar readers apply to the member behind them instead of
// listing them: a pax global header, a GNU volume label, a Solaris ACL or
// Solaris extended header. This filter keeps or drops them on their own.
bool DescribesNextMember(char typeflag)
{
    return typeflag == 'g' || typeflag == 'V' || typeflag == 'A' || typeflag == 'X';
}

bool HasSparseMap(const char* header)
{
    return header[offTypeflag] == 'S' && header[offIsExtended] != 0;
}

// size rounded up to whole blocks; size must lie in 0..maxMemberSize.
long long PaddedSize(long long size)
{
    const long long block = CStreamFilterReadTarRemove::blockSize;
    return (size + block - 1) / block * block;
}

// The member's path as its header spells it: each field up to its first
// NUL or its end; blanks and control bytes are part of the name.
Estring HeaderName(const char* header)
{
    Estring name = Estring::FromBytes(header + offName, lenName);
    if (memcmp(header + offMagic, gnuMagic, sizeof gnuMagic) == 0)
        return name;
    Estring prefix = Estring::FromBytes(header + offPrefix, lenPrefix);
    if (prefix.length() == 0)
        return name;
    if (prefix[prefix.length() - 1] == '/')
        return prefix + name;
    return prefix + "/" + name;
}

Estring MemberName(const char* header, const CStreamFilterReadTarRemove::TExtendedInfo& info)
{
    if (info.sparseName.length() > 0)
        return info.sparseName;
    if (info.name.length() > 0)
        return info.name;
    return HeaderName(header);
}

// What a hard link points to: a long link name or pax linkpath when there
// is one, else the header's linkname field.
Estring LinkName(const char* header, const CStreamFilterReadTarRemove::TExtendedInfo& info)
{
    if (info.linkName.length() > 0)
        return info.linkName;
    return Estring::FromBytes(header + offLinkname, lenLinkname);
}

// A numeric header field, 0 when it holds no usable number.
long long HeaderNumber(const char* header, int offset, int width)
{
    long long value = CStreamFilterReadTarRemove::FromOctalStr(header + offset, width);
    return value < 0 ? 0 : value;
}

// A header's time: numeric like any field, but a time before 1970 is kept
// by GNU tar in base-256 two's complement (the first byte's 0x40 bit set),
// which FromOctalStr refuses; 0 when it does not fit.
long long HeaderTime(const char* header)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(header + offMtime);
    if ((p[0] & 0xc0) != 0xc0)
        return HeaderNumber(header, offMtime, lenMtime);
    long long value = static_cast<long long>(p[0] & 0x7f) - 0x80;  // seven bits of two's complement
    for (int i = 1; i < lenMtime; i++) {
        if (value < LLONG_MIN / 256)
            return 0;
        value = value * 256 + p[i];
    }
    return value;
}

// What a listing shows of the member whose ordinary header is header: size
// is the size of its data, which a sparse file's whole size replaces.
TMemberRecord MakeRecord(const char* header, const CStreamFilterReadTarRemove::TExtendedInfo& info,
                         const Estring& name, long long size)
{
    TMemberRecord record;
    record.name = name;
    record.type = header[offTypeflag];
    record.mode = static_cast<unsigned>(HeaderNumber(header, offMode, lenMode) & 07777);
    record.uid = info.hasUid ? info.uid : HeaderNumber(header, offUid, lenUid);
    record.gid = info.hasGid ? info.gid : HeaderNumber(header, offGid, lenGid);
    record.user = info.hasUser ? info.user : Estring::FromBytes(header + offUname, lenUname);
    record.group = info.hasGroup ? info.group : Estring::FromBytes(header + offGname, lenGname);
    if (info.hasRealSize)
        record.size = info.realSize;
    else if (record.type == 'S')
        record.size = HeaderNumber(header, offRealSize, lenRealSize);
    else
        record.size = size;
    record.mtime = info.hasMtime ? info.mtime : HeaderTime(header);
    record.devMajor = HeaderNumber(header, offDevMajor, lenDev);
    record.devMinor = HeaderNumber(header, offDevMinor, lenDev);
    record.linkTarget = LinkName(header, info);
    return record;
}

// ASCII case-insensitive comparison of the n bytes at key with literal.
bool SameKey(const char* key, int n, const char* literal)
{
    if (static_cast<int>(strlen(literal)) != n)
        return false;
    for (int i = 0; i < n; i++) {
        char a = key[i], b = literal[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// A pax "size" value: decimal digits only; -1 when it is anything else or
// does not fit.
long long PaxSize(const char* value, int n)
{
    long long size = 0;
    for (int i = 0; i < n; i++) {
        if (value[i] < '0' || value[i] > '9')
            return -1;
        int digit = value[i] - '0';
        if (size > (LLONG_MAX - digit) / 10)
            return -1;
        size = size * 10 + digit;
    }
    return size;
}

// A pax time: an optional '-', decimal digits, and an optional fraction,
// which is cut off (towards zero, as tar lists it). False when it is
// anything else or does not fit.
bool PaxSeconds(const char* value, int n, long long& seconds)
{
    const bool negative = n > 0 && value[0] == '-';
    const int start = negative ? 1 : 0;
    const char* dot = static_cast<const char*>(memchr(value, '.', static_cast<size_t>(n)));
    const int digits = dot != nullptr ? static_cast<int>(dot - value) - start : n - start;
    if (digits <= 0)
        return false;
    long long whole = PaxSize(value + start, digits);
    if (whole < 0)
        return false;
    seconds = negative ? -whole : whole;
    return true;
}

// Length of the pax record at rec (avail bytes of text left), or -1 when its
// length text is malformed or does not end the record in a line feed. The
// length counts the whole record, that line feed included.
int PaxRecordLength(const char* rec, int avail)
{
    int digits = 0;
    long long declared = 0;
    while (digits < avail && rec[digits] >= '0' && rec[digits] <= '9') {
        declared = declared * 10 + (rec[digits] - '0');
        if (declared > avail)
            return -1;
        digits++;
    }
    if (digits == 0 || digits >= avail || rec[digits] != ' ' || declared <= digits + 1)
        return -1;
    if (declared <= avail && rec[declared - 1] == '\n')
        return static_cast<int>(declared);
    return -1;
}

// Whether the keyLength bytes at key begin with prefix, in that case.
bool HasPrefix(const char* key, int keyLength, const char* prefix)
{
    size_t n = strlen(prefix);
    return static_cast<size_t>(keyLength) > n && memcmp(key, prefix, n) == 0;
}

// Applies one record: the pieceLength bytes at rec, without its line feed.
void ApplyPaxRecord(const char* rec, int pieceLength, CStreamFilterReadTarRemove::TExtendedInfo& info)
{
    const char* blank = static_cast<const char*>(memchr(rec, ' ', static_cast<size_t>(pieceLength)));
    const char* end = rec + pieceLength;
    const char* key = blank + 1;
    const char* equals = static_cast<const char*>(memchr(key, '=', static_cast<size_t>(end - key)));
    if (!equals)
        return;
    int keyLength = static_cast<int>(equals - key);
    const char* value = equals + 1;
    int valueLength = static_cast<int>(end - value);
    if (SameKey(key, keyLength, "path"))
        info.name = Estring::FromBytes(value, valueLength);
    else if (SameKey(key, keyLength, "linkpath"))
        info.linkName = Estring::FromBytes(value, valueLength);
    else if (SameKey(key, keyLength, "GNU.sparse.name"))
        info.sparseName = Estring::FromBytes(value, valueLength);
    else if (SameKey(key, keyLength, "uid"))
        info.hasUid = (info.uid = PaxSize(value, valueLength)) >= 0;
    else if (SameKey(key, keyLength, "gid"))
        info.hasGid = (info.gid = PaxSize(value, valueLength)) >= 0;
    else if (SameKey(key, keyLength, "mtime"))
        info.hasMtime = PaxSeconds(value, valueLength, info.mtime);
    else if (SameKey(key, keyLength, "uname")) {
        info.user = Estring::FromBytes(value, valueLength);
        info.hasUser = true;
    } else if (SameKey(key, keyLength, "gname")) {
        info.group = Estring::FromBytes(value, valueLength);
        info.hasGroup = true;
    } else if (SameKey(key, keyLength, "GNU.sparse.realsize") || SameKey(key, keyLength, "GNU.sparse.size"))
        info.hasRealSize = (info.realSize = PaxSize(value, valueLength)) >= 0;
    else if (SameKey(key, keyLength, "size")) {
        // Any size, 0 included, overrides the header's field; an empty
        // value withdraws an earlier record, so that the field is in force.
        info.hasPaxSize = valueLength > 0;
        info.paxSize = PaxSize(value, valueLength);
    } else if (HasPrefix(key, keyLength, "SCHILY.xattr.") || HasPrefix(key, keyLength, "LIBARCHIVE.xattr."))
        info.xattrs = true;
    else if (HasPrefix(key, keyLength, "SCHILY.acl."))
        info.acls = true;
    else if (SameKey(key, keyLength, "RHT.security.selinux"))
        info.selinux = true;
}

}  // namespace

void CStreamFilterReadTarRemove::CSavedHeaderBlocks::AddBlock(const void* block, long long offset)
{
    THeaderBlock* copy = new THeaderBlock;
    memcpy(copy->data, block, blockSize);
    copy->offset = offset;
    AddObject(copy);
}

CStreamFilterReadTarRemove::CStreamFilterReadTarRemove(IStreamRead* in, FnStringCollection& names,
                                                       bool stopAtEndBlock, bool matchParents)
    : ownMatcher(new CMemberNameMatcher(names, CMemberNameMatcher::matchAnyCase, matchParents)),
      matcher(ownMatcher.get()), stopAtEnd(stopAtEndBlock)
{
    SetInput(in);
}

CStreamFilterReadTarRemove::CStreamFilterReadTarRemove(IStreamRead* in, CMemberNameMatcher& nameMatcher,
                                                       bool stopAtEndBlock)
    : matcher(&nameMatcher), stopAtEnd(stopAtEndBlock)
{
    SetInput(in);
}

CStreamFilterReadTarRemove::~CStreamFilterReadTarRemove() {}

void CStreamFilterReadTarRemove::SetObserver(IMemberObserver* memberObserver)
{
    observer = memberObserver;
}

void CStreamFilterReadTarRemove::SetMemberIndex(IMemberIndex* index, long long base)
{
    memberIndex = index;
    indexBase = base;
}

void CStreamFilterReadTarRemove::SetInput(IStreamRead* in)
{
    counter.SetInput(in);
    input = &counter;
}

bool CStreamFilterReadTarRemove::Read(void* buffer, int& length)
{
    if (length < blockSize) {
        error = EStreamError(EStreamError::errStream, 0,
                             esprintf("ReadTarRemove::Read() requires buffer of at least %d bytes", blockSize).str());
        return false;
    }
    deliveredFrom = -1;
    bool ok = ReadNext(static_cast<char*>(buffer), length);
    if (ok && splice != nullptr)
        splice->AddKept(delivered, deliveredFrom >= 0 ? deliveredFrom : counter.Position() - length, length);
    if (ok)
        delivered += length;
    return ok;
}

// One delivery; deliveredFrom is set when it is a saved block, otherwise the
// delivered bytes are the last ones taken from the input.
bool CStreamFilterReadTarRemove::ReadNext(char* block, int& length)
{
    if (savedBlocks.GetCount() > 0) {
        DeliverSavedBlock(block, length);
        return true;
    }
    switch (position) {
    case posData:
        return ReadData(block, length);
    case posSparseMap:
        return ReadSparseBlock(block, length);
    case posTrailing:
        return ReadTrailing(block, length);
    case posHeld:
        return ReadHeld(block, length);
    case posHeader:
        break;
    }
    return ReadHeader(block, length);
}

bool CStreamFilterReadTarRemove::ReadData(char* buffer, int& length)
{
    int n = remaining < length ? static_cast<int>(remaining) : length;
    if (!input->Read(buffer, n))
        return FailInsideMember();
    remaining -= n;
    if (remaining <= 0) {
        remaining = 0;
        position = posHeader;
    }
    length = n;
    return true;
}

// Old GNU sparse members list their data extents in blocks between header
// and data, each announcing whether another one follows. They are passed on
// one at a time, so that no number of them makes the filter hold more.
bool CStreamFilterReadTarRemove::ReadSparseBlock(char* buffer, int& length)
{
    if (!input->ReadBlock(buffer, blockSize))
        return FailInsideMember();
    if (buffer[offSparseIsExtended] == 0) {
        EnterMember(false);
        if (memberIndex != nullptr)
            ReportMemberData(indexBase + delivered + blockSize);  // behind this block
    }
    length = blockSize;
    return true;
}

bool CStreamFilterReadTarRemove::ReadTrailing(char* buffer, int& length)
{
    if (input->Read(buffer, length))
        return true;
    if (input->GetReadError().Failed())
        error = input->GetReadError();
    return false;
}

// Reads headers until one belongs to a kept member (delivering its first
// block) or the stream ends; dropped members are consumed on the way.
bool CStreamFilterReadTarRemove::ReadHeader(char* buffer, int& length)
{
    length = 0;
    for (;;) {
        int got;
        if (!ReadHeaderBlock(buffer, got)) {
            // Only a partial block behind the archive's end comes back
            // without an error: it is passed on as the rest of the input.
            if (got == 0 || error.Failed())
                return false;
            if (MayHoldIndex(buffer, got)) {
                length = blockSize;
                return HoldTrailing(buffer, got, counter.Position() - got) && ReadHeld(buffer, length);
            }
            position = posTrailing;
            length = got;
            return true;
        }
        if (IsEndBlock(buffer)) {
            endSeen = true;
            if (stopAtEnd)
                return false;
            length = blockSize;
            return true;
        }
        TExtendedInfo info;
        if (!AcceptHeader(buffer) || !ReadExtensionHeaders(buffer, info))
            return DeliverTrailing(buffer, length);
        long long size;
        if (!MemberSize(buffer, info, size))
            return false;
        remaining = PaddedSize(size);
        bool sparseMap = HasSparseMap(buffer);
        Estring name = MemberName(buffer, info);
        NoteTraits(buffer[offTypeflag], info);
        if (recordObserver != nullptr)
            recordObserver->MemberRead(MakeRecord(buffer, info, name, size));
        if (!matcher->Drops(name))
            return KeepMember(buffer, info, name, sparseMap, length);
        // What was left out so far is wrong for a name in a case conflict;
        // nothing more is read, the caller decides.
        if (matcher->CaseConflict()) {
            caseConflict = true;
            return Fail("zotar: names match members that differ only in case\n");
        }
        if (!DropMember(buffer, name, sparseMap))
            return false;
    }
}

// One block at a header position, got its bytes. The data may end here:
// that is the end of the archive. Data that end inside the block are a
// header cut short, a damaged archive (an update would append behind it, a
// delete would drop it unseen), unless they trail an end-of-archive block:
// then they come back, without an error, for the caller to pass on. A
// failure of the input is the input's.
bool CStreamFilterReadTarRemove::ReadHeaderBlock(char* buffer, int& got)
{
    got = 0;
    while (got < blockSize) {
        int n = blockSize - got;
        if (!input->Read(buffer + got, n)) {
            if (input->GetReadError().Failed())
                error = input->GetReadError();
            else if (got > 0 && !endSeen)
                error = EStreamError(EStreamError::errStream, 0, "Unexpected end of archive");
            return false;
        }
        got += n;
    }
    return true;
}

// A header block must carry its checksum. Behind an end-of-archive block,
// one that does not (or whose size is no number) is no member but data
// after the archive: it and what follows become the trailing data. False
// then, or with the error set.
bool CStreamFilterReadTarRemove::AcceptHeader(char* buffer)
{
    if (ChecksumMatches(buffer) && (!endSeen || FromOctalStr(buffer + offSize, lenSize) >= 0))
        return true;
    if (!endSeen)
        return Fail("Invalid tar header checksum");
    if (savedBlocks.GetCount() == 0 && MayHoldIndex(buffer, blockSize)) {
        (void)HoldTrailing(buffer, blockSize, counter.Position() - blockSize);  // DeliverTrailing sees the outcome
        return false;
    }
    savedBlocks.AddBlock(buffer, counter.Position() - blockSize);
    position = posTrailing;
    return false;
}

// After AcceptHeader or ReadExtensionHeaders said false: the first of the
// trailing blocks, or false when that was a failure.
bool CStreamFilterReadTarRemove::DeliverTrailing(char* buffer, int& length)
{
    if (position == posHeld) {
        length = blockSize;
        return ReadHeld(buffer, length);
    }
    if (position != posTrailing)
        return false;
    DeliverSavedBlock(buffer, length);
    return true;
}

// On entry buffer holds a header; on return the member's ordinary header,
// with every extension header and data block before it in savedBlocks.
bool CStreamFilterReadTarRemove::ReadExtensionHeaders(char* buffer, TExtendedInfo& info)
{
    long long held = 0;
    while (IsExtensionHeader(buffer[offTypeflag])) {
        char typeflag = buffer[offTypeflag];
        long long size = FromOctalStr(buffer + offSize, lenSize);
        if (size < 0)
            return Fail("Invalid size in tar header");
        if (size > maxExtensionBytes || held + blockSize + PaddedSize(size) > maxExtensionBytes)
            return Fail("Extended header too large");
        held += blockSize + PaddedSize(size);
        savedBlocks.AddBlock(buffer, counter.Position() - blockSize);
        if (!ReadExtensionData(buffer, size, typeflag, info))
            return false;
        if (!input->ReadBlock(buffer, blockSize))
            return FailInsideMember();
        // Extension headers describe the member that follows them; an
        // end-of-archive block there means the member is missing, and
        // taking it as the header would hide what follows behind it.
        if (IsEndBlock(buffer))
            return Fail("Unexpected end of archive");
        if (!AcceptHeader(buffer))
            return false;
    }
    return true;
}

// Saves the data blocks of one extension header and reads what they say:
// a long name or link name is exactly its bytes up to the first NUL.
bool CStreamFilterReadTarRemove::ReadExtensionData(char* buffer, long long size, char typeflag, TExtendedInfo& info)
{
    Estring text;  // the data up to its first NUL
    bool textEnded = false;
    for (long long left = size; left > 0;) {
        if (!input->ReadBlock(buffer, blockSize))
            return FailInsideMember();
        savedBlocks.AddBlock(buffer, counter.Position() - blockSize);
        int take = left < blockSize ? static_cast<int>(left) : static_cast<int>(blockSize);
        if (!textEnded) {
            Estring piece = Estring::FromBytes(buffer, take);
            textEnded = piece.length() < take;
            text += piece;
        }
        left -= take;
    }
    if (typeflag == 'L')
        info.name = text;
    else if (typeflag == 'K')
        info.linkName = text;
    else {
        info.paxHeader = true;
        ReadPaxRecords(text, info);
    }
    return true;
}

bool CStreamFilterReadTarRemove::MemberSize(const char* header, const TExtendedInfo& info, long long& size)
{
    size = info.hasPaxSize ? info.paxSize : FromOctalStr(header + offSize, lenSize);
    if (size < 0 || size > maxMemberSize)
        return Fail("Invalid size in tar header");
    return true;
}

// Delivers the first block of a kept member, unless it is a hard link to a
// member already left out: extracting it would then fail, and the edit is
// refused instead.
bool CStreamFilterReadTarRemove::KeepMember(char* buffer, const TExtendedInfo& info, const Estring& name,
                                            bool sparseMap, int& length)
{
    Estring target;
    if (buffer[offTypeflag] == '1' && dropped.Find(LinkName(buffer, info), target)) {
        Estring message = "zotar: cannot remove " + EscapeName(target) + ": " + EscapeName(name) +
                          ", which stays, is a hard link to it\n";
        editRefused = true;
        return Fail(message.str());
    }
    if (observer)
        observer->MemberKept(name);
    ReportMember(buffer, info, name, sparseMap);
    EnterMember(sparseMap);
    if (savedBlocks.GetCount() == 0) {
        length = blockSize;
        return true;
    }
    savedBlocks.AddBlock(buffer, counter.Position() - blockSize);
    DeliverSavedBlock(buffer, length);
    return true;
}

// Consumes the rest of a dropped member: its sparse-extension blocks and
// its padded data. An end of the input anywhere in them is a damaged archive.
void CStreamFilterReadTarRemove::NoteTraits(char typeflag, const TExtendedInfo& info)
{
    traits.pax = traits.pax || typeflag == 'g' || info.paxHeader;
    traits.xattrs = traits.xattrs || info.xattrs;
    traits.acls = traits.acls || info.acls;
    traits.selinux = traits.selinux || info.selinux;
    traits.unlisted = traits.unlisted || typeflag == 'V' || endSeen;
}

bool CStreamFilterReadTarRemove::DropMember(char* buffer, const Estring& name, bool sparseMap)
{
    removedCount++;
    savedBlocks.DestroyAll();
    dropped.Add(name);
    if (observer)
        observer->MemberRemoved(name);
    if (sparseMap) {
        do {
            if (!input->ReadBlock(buffer, blockSize))
                return FailInsideMember();
        } while (buffer[offSparseIsExtended] != 0);
    }
    bool skipped = input->Skip(remaining);
    remaining = 0;
    if (!skipped)
        return FailInsideMember();
    return true;
}

// Tar readers stop at the first end-of-archive block; so does an index of
// the members. Nothing of the member has been delivered yet, so delivered
// is where it starts in the new data.
// The data of a member begin behind its extension blocks and its header,
// or, with an old GNU sparse map, behind the map's last block.
void CStreamFilterReadTarRemove::ReportMember(const char* header, const TExtendedInfo& info, const Estring& name,
                                              bool sparseMap)
{
    if (memberIndex == nullptr || endSeen)
        return;
    const char typeflag = header[offTypeflag];
    if (DescribesNextMember(typeflag)) {
        memberIndex->RecordAt(indexBase + delivered);
        return;
    }
    memberIndex->MemberAt(name, indexBase + delivered);
    long long size = 0;
    (void)MemberSize(header, info, size);  // checked before the member was kept
    const TMemberRecord record = MakeRecord(header, info, name, size);
    TMemberAttributes& attributes = pendingData.attributes;
    attributes.typeFlag = typeflag;
    attributes.linkTarget = typeflag == '1' || typeflag == '2' ? record.linkTarget : Estring();
    attributes.mode = record.mode;
    attributes.uid = record.uid;
    attributes.gid = record.gid;
    attributes.user = record.user;
    attributes.group = record.group;
    attributes.size = record.size;
    attributes.mtime = record.mtime;
    attributes.devMajor = record.devMajor;
    attributes.devMinor = record.devMinor;
    pendingData.size = size;
    if (!sparseMap)
        ReportMemberData(indexBase + delivered + (savedBlocks.GetCount() + 1) * blockSize);
}

void CStreamFilterReadTarRemove::ReportMemberData(long long offset)
{
    if (pendingData.size < 0)
        return;
    memberIndex->MemberDataAt(offset, pendingData.size, pendingData.attributes);
    pendingData = TPendingData();
}

// Behind the marker of an indexed xz or bzip2 archive lies its archive
// index. Whatever the edit writes (a new index, or none), the old one must
// not reach the new data, where nothing would ever read it again; data that
// only look like it stay data.
bool CStreamFilterReadTarRemove::MayHoldIndex(const char* data, int length)
{
    return (memberIndex != nullptr && memberIndex->MayStartIndex(data, static_cast<size_t>(length))) ||
           CIndexReader::StartsIndex(reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(length));
}

// True when held is a whole archive index behind the marker at old offset
// from, which checks throughout.
bool CStreamFilterReadTarRemove::HoldsArchiveIndex(long long from) const
{
    const CTrailingIndexCarrier carrier;
    const size_t tail = carrier.TailBytes();
    const long long size = static_cast<long long>(held.size());
    if (held.size() < tail || carrier.CarrierLength(held.data() + held.size() - tail, tail, size) != size)
        return false;
    return carrier.Read(held.data(), held.size(), from).Ok();
}

// The length bytes at first, from input offset from, and the rest of the
// input after them are read into held, up to one byte more than an index
// may take; the member index takes them or they are delivered from held
// (and what was not read from the input after that). False with the error
// set when the input failed.
bool CStreamFilterReadTarRemove::HoldTrailing(const char* first, int length, long long from)
{
    const size_t limit = std::max(memberIndex != nullptr ? memberIndex->MaxIndexBytes() : 0, maxArchiveIndexBytes);
    const size_t piece = 65536;
    held.assign(first, first + length);
    heldDone = 0;
    heldFrom = from;
    while (held.size() <= limit) {
        size_t had = held.size();
        held.resize(had + piece);
        int n = static_cast<int>(piece);
        bool more = input->Read(held.data() + had, n);
        held.resize(had + (more ? static_cast<size_t>(n) : 0));
        if (more)
            continue;
        if (input->GetReadError().Failed()) {
            error = input->GetReadError();
            held.clear();
            return false;
        }
        if ((memberIndex != nullptr && memberIndex->TakeOldIndex(held, from)) || HoldsArchiveIndex(from))
            held.clear();
        break;
    }
    position = posHeld;
    return true;
}

// Delivers held, then whatever the input still has.
bool CStreamFilterReadTarRemove::ReadHeld(char* buffer, int& length)
{
    size_t left = held.size() - heldDone;
    if (left == 0) {
        held.clear();
        position = posTrailing;
        return ReadTrailing(buffer, length);
    }
    size_t n = left < static_cast<size_t>(length) ? left : static_cast<size_t>(length);
    memcpy(buffer, held.data() + heldDone, n);
    deliveredFrom = heldFrom + static_cast<long long>(heldDone);
    heldDone += n;
    length = static_cast<int>(n);
    return true;
}

bool CStreamFilterReadTarRemove::ReadOldIndex()
{
    if (memberIndex == nullptr || !endSeen)
        return true;
    char block[blockSize];
    int got = 0;
    for (;;) {
        if (!ReadHeaderBlock(block, got)) {
            if (error.Failed())
                return false;
            break;  // the data end here (got 0) or in a last partial block
        }
        if (!IsEndBlock(block))
            break;
    }
    if (got == 0 || !MayHoldIndex(block, got))
        return true;
    return HoldTrailing(block, got, counter.Position() - got);
}

void CStreamFilterReadTarRemove::DeliverSavedBlock(char* buffer, int& length)
{
    THeaderBlock* first = static_cast<THeaderBlock*>(savedBlocks.GetFirst());
    memcpy(buffer, first->data, blockSize);
    deliveredFrom = first->offset;
    savedBlocks.DestroyCurrent();
    length = blockSize;
}

// Sets the position after a kept member's header (or its last
// sparse-extension block), with remaining set to its padded size.
void CStreamFilterReadTarRemove::EnterMember(bool sparseMap)
{
    if (sparseMap)
        position = posSparseMap;
    else
        position = remaining > 0 ? posData : posHeader;
}

// The input failed or ended where the archive cannot end. Blocks read
// ahead for the member are never delivered.
bool CStreamFilterReadTarRemove::FailInsideMember()
{
    if (input->GetReadError().Failed())
        error = input->GetReadError();
    else
        error = EStreamError(EStreamError::errStream, 0, "Unexpected end of archive");
    savedBlocks.DestroyAll();
    return false;
}

bool CStreamFilterReadTarRemove::Fail(const char* message)
{
    error = EStreamError(EStreamError::errStream, 0, message);
    savedBlocks.DestroyAll();
    return false;
}

bool CStreamFilterReadTarRemove::CheckFile(const Estring& name)
{
    return matcher->Drops(name);
}

// The sum of the header's bytes with the checksum field counted as blanks.
// POSIX sums them unsigned; some old writers summed signed chars, and GNU
// tar accepts either, so both are.
bool CStreamFilterReadTarRemove::ChecksumMatches(const char* header)
{
    long long recorded = FromOctalStr(header + offChecksum, lenChecksum);
    long long unsignedSum = ' ' * lenChecksum, signedSum = ' ' * lenChecksum;
    for (int i = 0; i < blockSize; i++) {
        if (i >= offChecksum && i < offChecksum + lenChecksum)
            continue;
        unsignedSum += static_cast<unsigned char>(header[i]);
        signedSum += static_cast<signed char>(header[i]);
    }
    return recorded >= 0 && (recorded == unsignedSum || recorded == signedSum);
}

long long CStreamFilterReadTarRemove::FromOctalStr(const char* field, int width)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(field);
    if (width <= 0)
        return 0;
    if (p[0] & 0x80) {
        // Base-256, big-endian; 0x40 in the first byte marks the two's
        // complement form of a negative number.
        if (p[0] & 0x40)
            return -1;
        long long value = p[0] & 0x3f;
        for (int i = 1; i < width; i++) {
            if (value > (LLONG_MAX >> 8))
                return -1;
            value = value * 256 + p[i];
        }
        return value;
    }
    int i = 0;
    while (i < width && p[i] == ' ')
        i++;
    long long value = 0;
    for (; i < width && p[i] >= '0' && p[i] <= '7'; i++) {
        if (value > (LLONG_MAX >> 3))
            return -1;
        value = value * 8 + (p[i] - '0');
    }
    // Writers end the digits with a blank or a NUL; any other byte there
    // means the field is not a number, and a size read from its first
    // digits would make the member's data be taken for headers.
    if (i < width && p[i] != ' ' && p[i] != '\0')
        return -1;
    return value;
}

// Records are read by their length, as the pax format defines them, so that
// a value may hold line feeds; a record whose length text does not fit is
// ignored up to the next line feed.
void CStreamFilterReadTarRemove::ReadPaxRecords(const Estring& text, TExtendedInfo& info)
{
    const char* p = text.str();
    int end = text.length();
    int pos = 0;
    while (pos < end) {
        int recordLength = PaxRecordLength(p + pos, end - pos);
        if (recordLength < 0) {
            const char* lineFeed = static_cast<const char*>(memchr(p + pos, '\n', static_cast<size_t>(end - pos)));
            if (!lineFeed)
                return;
            pos = static_cast<int>(lineFeed - p) + 1;
            continue;
        }
        ApplyPaxRecord(p + pos, recordLength - 1, info);
        pos += recordLength;
    }
}
