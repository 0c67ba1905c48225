// CCodecTable: the list of formats zotar reads and writes.
#pragma once

#include <span>

#include "CodecRow.h"

// The rows in detection order: an archive is the format of the first row
// that recognises its first bytes. A new format is one folder with its row
// and one line in CodecTable.cpp.
class CCodecTable
{
public:
    enum { headSize = 512 };  // first bytes a recogniser needs at the most

    // Every row, in detection order.
    static std::span<const TCodecRow* const> Rows();
    // The first row that recognises head (n bytes); null: none does.
    static const TCodecRow* Detect(const unsigned char* head, int n);
    // The row that the switch -letter asks for; null: no row has it.
    static const TCodecRow* ForSwitch(char letter);
    // The highest level of any row: the most the command line accepts
    // before the archive has named its format.
    static int HighestLevel();
};
