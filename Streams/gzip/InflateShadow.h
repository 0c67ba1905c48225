// CInflateShadow: zlib's inflate run beside ISA-L over the first bytes of a
// gzip member, until ISA-L has decoded some of its data.
//
// ISA-L accepts deflate blocks whose literal/length code is incomplete,
// which zlib refuses ("invalid literal/lengths set"). A member with data
// is still checked by its trailer, the CRC-32 and length that damage must
// match by chance; an empty member is not: its trailer is eight zero
// bytes, which a zeroed stretch of a damaged archive supplies. So the
// bytes of a member that ISA-L has decoded nothing of yet go through zlib
// too, and the member stands only if zlib takes them as well and finds the
// same empty member in them. This costs nothing on ordinary data: the
// first call over a member with data decodes some of it, and the shadow
// stops there.
#pragma once

#include <cstddef>
#include <memory>

#include <zlib.h>

class CInflateShadow
{
public:
    CInflateShadow();
    ~CInflateShadow();
    CInflateShadow(const CInflateShadow&) = delete;
    CInflateShadow& operator=(const CInflateShadow&) = delete;

    // A member's deflate data begin with the next byte fed.
    void Start();
    // Feeds the next bytes of the member (bytes behind the end of its
    // deflate data are ignored); false once zlib refused the data.
    bool Feed(const unsigned char* data, size_t length);
    // Whether zlib found the end of the deflate data, and no data before it.
    bool EndedEmpty() const { return ok && ended && produced == 0; }

private:
    struct TEnd
    {
        void operator()(z_stream* z) const;
    };
    std::unique_ptr<z_stream, TEnd> stream;  // set up on the first Start
    bool ok = false;  // until Start
    bool ended = false;
    size_t produced = 0;
};
