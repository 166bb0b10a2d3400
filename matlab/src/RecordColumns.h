#pragma once
// The six record types as MATLAB arrays. Records become a struct with one
// field per field of the record (the names of Plenvar/PlenvarRecords.h and
// the Python dtypes), each a column array in MATLAB's column-major habit:
// scalars n x 1 (one element per record), arrays one column per record
// (features 8 x n, continuous samples 512 x n), waveforms of several wires
// one page per record (samples x wires x n), texts one cell per record.
// Nothing here knows MATLAB itself: the gateway allocates the arrays.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plenvar_matlab {

enum class Element { UInt16, Int16, UInt32, Int32, UInt64, Text };

size_t ElementSize(Element element);

struct FieldLayout {
    const char* name;
    Element element;
    size_t offset;        // in the record, in bytes
    size_t rows = 1;      // elements per record down a column (bytes for a text)
    size_t columns = 1;   // wires of a waveform, stored sample by wire in the record
};

struct RecordLayout {
    const char* shortName;  // "CSC"
    const char* typeName;   // "CscAcqEnt", as servers list their objects
    size_t size;            // bytes per record
    std::vector<FieldLayout> fields;
};

// The six layouts: SE, ST, TT, CSC, EV, VT.
const std::vector<RecordLayout>& RecordLayouts();
// By short name or server type name; null when neither.
const RecordLayout* FindLayout(std::string_view name);

// Copies a numeric field of count records, back to back in records, to out:
// rows x columns x count elements in MATLAB's order.
void CopyColumn(const FieldLayout& field, size_t recordSize, const unsigned char* records, size_t count, void* out);

// The text field of one record: its bytes up to the first NUL, or all of
// them when there is none (one byte per character, Latin-1).
std::string_view TextOf(const FieldLayout& field, const unsigned char* record);

// A continuous channel's records joined into one signal: the first
// validSamples (at most 512) samples of each record, each with its own time
// in microseconds, the record's timestamp plus its position over the
// record's sampleFrequency (nominalHz where the record gives 0). Records
// without a frequency give no samples.
size_t ContinuousSampleCount(const unsigned char* records, size_t count, double nominalHz);
// Writes ContinuousSampleCount() times and samples.
void JoinContinuous(const unsigned char* records, size_t count, double nominalHz, double* times, int16_t* samples);

}  // namespace plenvar_matlab
