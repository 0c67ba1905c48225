// FromBStr: the text of a fixed-width byte field such as a tar header field.
#include "Estring.h"

// The text ends at the field's first zero byte or after n bytes; trailing
// white space is padding, leading white space belongs to the text.
Estring FromBStr(const char* p, int n)
{
    return Estring::FromBytes(p, n).rtrim();
}
