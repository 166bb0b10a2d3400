/*
 * Describes the byte layout of each record type's fields and copies fields out of packed records
 * in MATLAB's column order. The layouts are built once from the C record structs with offsetof and
 * sizeof, and are found by short or full type name. CopyColumn and TextOf read one field across
 * records through a FieldLayout. ContinuousSampleCount and JoinContinuous turn continuous records
 * into one sample stream with a time for each sample; the count comes first so the outputs can be
 * sized.
 */
#include "RecordColumns.h"

#include <Plenvar/plenvar_c.h>

#include <algorithm>
#include <cstring>

namespace plenvar_matlab {

namespace {

// Sample slots per continuous record; a valid_samples above this is cut to it.
constexpr size_t kBlockSamples = 512;

// A field of C record struct Rec, with its MATLAB name and shape.
#define PLENVAR_COLUMN(Rec, member, name, element, ...) \
    FieldLayout { name, Element::element, offsetof(Rec, member), __VA_ARGS__ }

// wires becomes the column count of the samples field: 1, 2 and 4 for SE, ST and TT, so each
// spike's samples are 32 by wires.
template <class Rec>
std::vector<FieldLayout> SpikeFields(size_t wires) {
    return {
        PLENVAR_COLUMN(Rec, timestamp, "timestamp", UInt64),
        PLENVAR_COLUMN(Rec, spike_channel, "spikeChannel", UInt32),
        PLENVAR_COLUMN(Rec, cell_number, "cellNumber", UInt32),
        PLENVAR_COLUMN(Rec, features, "features", Int32, 8),
        PLENVAR_COLUMN(Rec, samples, "samples", Int16, 32, wires),
    };
}

// Each layout pairs a short name with the server's type name and the struct size, which serves as
// the record stride here and as the buffer record size.
std::vector<RecordLayout> MakeLayouts() {
    std::vector<RecordLayout> layouts;
    layouts.push_back({"SE", "SEScAcqEnt", sizeof(plenvar_se_rec), SpikeFields<plenvar_se_rec>(1)});
    layouts.push_back({"ST", "STScAcqEnt", sizeof(plenvar_st_rec), SpikeFields<plenvar_st_rec>(2)});
    layouts.push_back({"TT", "TTScAcqEnt", sizeof(plenvar_tt_rec), SpikeFields<plenvar_tt_rec>(4)});
    layouts.push_back({"CSC", "CscAcqEnt", sizeof(plenvar_cr_rec),
                       {
                           PLENVAR_COLUMN(plenvar_cr_rec, timestamp, "timestamp", UInt64),
                           PLENVAR_COLUMN(plenvar_cr_rec, channel, "channel", UInt32),
                           PLENVAR_COLUMN(plenvar_cr_rec, sample_frequency, "sampleFrequency", UInt32),
                           PLENVAR_COLUMN(plenvar_cr_rec, valid_samples, "validSamples", UInt32),
                           PLENVAR_COLUMN(plenvar_cr_rec, samples, "samples", Int16, kBlockSamples),
                       }});
    layouts.push_back({"EV", "EventAcqEnt", sizeof(plenvar_event_rec),
                       {
                           PLENVAR_COLUMN(plenvar_event_rec, start, "start", UInt16),
                           PLENVAR_COLUMN(plenvar_event_rec, packet_id, "packetId", UInt16),
                           PLENVAR_COLUMN(plenvar_event_rec, data_size, "dataSize", UInt16),
                           PLENVAR_COLUMN(plenvar_event_rec, timestamp, "timestamp", UInt64),
                           PLENVAR_COLUMN(plenvar_event_rec, event_id, "eventId", Int16),
                           PLENVAR_COLUMN(plenvar_event_rec, ttl, "ttl", UInt16),
                           PLENVAR_COLUMN(plenvar_event_rec, crc, "crc", Int16),
                           PLENVAR_COLUMN(plenvar_event_rec, reserved, "reserved", Int16, 2),
                           PLENVAR_COLUMN(plenvar_event_rec, extra, "extra", Int32, 8),
                           PLENVAR_COLUMN(plenvar_event_rec, text, "text", Text, 128),
                       }});
    layouts.push_back({"VT", "VTAcqEnt", sizeof(plenvar_video_rec),
                       {
                           PLENVAR_COLUMN(plenvar_video_rec, start, "start", UInt16),
                           PLENVAR_COLUMN(plenvar_video_rec, tracker_id, "trackerId", UInt16),
                           PLENVAR_COLUMN(plenvar_video_rec, data_size, "dataSize", UInt16),
                           PLENVAR_COLUMN(plenvar_video_rec, timestamp, "timestamp", UInt64),
                           PLENVAR_COLUMN(plenvar_video_rec, points, "points", UInt32, 400),
                           PLENVAR_COLUMN(plenvar_video_rec, crc, "crc", Int16),
                           PLENVAR_COLUMN(plenvar_video_rec, x, "x", Int32),
                           PLENVAR_COLUMN(plenvar_video_rec, y, "y", Int32),
                           PLENVAR_COLUMN(plenvar_video_rec, angle, "angle", Int32),
                           PLENVAR_COLUMN(plenvar_video_rec, targets, "targets", Int32, 50),
                       }});
    return layouts;
}

#undef PLENVAR_COLUMN

template <class T>
T Read(const unsigned char* at) {
    // Read through memcpy, so a field at any offset is read with no alignment requirement.
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Samples and step of one continuous record; no samples without a frequency.
struct Block {
    size_t samples = 0;
    double stepUs = 0.0;
};

Block BlockOf(const unsigned char* record, double nominalHz) {
    const auto valid = Read<uint32_t>(record + offsetof(plenvar_cr_rec, valid_samples));
    const auto recorded = Read<uint32_t>(record + offsetof(plenvar_cr_rec, sample_frequency));
    // The record's own frequency wins, and the nominal one is used only when the record carries 0.
    // When neither is positive (NaN included), the block has no samples.
    const double hz = recorded != 0 ? static_cast<double>(recorded) : nominalHz;
    if (!(hz > 0.0)) {
        return {};
    }
    // For example, 32000 Hz gives a step of 31.25 µs; a valid count above 512 is cut to 512.
    return {std::min<size_t>(valid, kBlockSamples), 1e6 / hz};
}

}  // namespace

size_t ElementSize(Element element) {
    switch (element) {
        case Element::UInt16:
        case Element::Int16:
            return 2;
        case Element::UInt32:
        case Element::Int32:
            return 4;
        case Element::UInt64:
            return 8;
        case Element::Text:
            return 1;
    }
    // Reached only for a value outside the enumerators.
    return 1;
}

const std::vector<RecordLayout>& RecordLayouts() {
    // Built on first use. Being static keeps the vector, and the pointers FindLayout returns,
    // valid for the program's life.
    static const std::vector<RecordLayout> layouts = MakeLayouts();
    return layouts;
}

const RecordLayout* FindLayout(std::string_view name) {
    for (const RecordLayout& layout : RecordLayouts()) {
        if (name == layout.shortName || name == layout.typeName) {
            return &layout;
        }
    }
    return nullptr;
}

void CopyColumn(const FieldLayout& field, size_t recordSize, const unsigned char* records, size_t count, void* out) {
    const size_t element = ElementSize(field.element);
    // Bytes of this field per record; the output records follow one another with this stride.
    const size_t perRecord = field.rows * field.columns * element;
    auto* target = static_cast<unsigned char*>(out);
    for (size_t k = 0; k < count; ++k, target += perRecord) {
        const unsigned char* source = records + k * recordSize + field.offset;
        if (field.columns == 1) {
            std::memcpy(target, source, perRecord);
            continue;
        }
        // Stored sample by wire (row-major); MATLAB wants wire by wire.
        for (size_t row = 0; row < field.rows; ++row) {
            for (size_t column = 0; column < field.columns; ++column) {
                // For example, TT samples are 32 rows by 4 wires of 2 bytes: row 1, wire 2 is read
                // from element 1*4+2 = 6 and written to element 1+2*32 = 65.
                std::memcpy(target + (row + column * field.rows) * element,
                            source + (row * field.columns + column) * element, element);
            }
        }
    }
}

std::string_view TextOf(const FieldLayout& field, const unsigned char* record) {
    const char* text = reinterpret_cast<const char*>(record + field.offset);
    // The text ends at the first NUL within rows bytes, or takes all rows bytes when there is
    // none.
    const void* end = std::memchr(text, '\0', field.rows);
    return {text, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : field.rows};
}

// Gives the number of samples JoinContinuous writes for the same records and nominalHz, so callers
// can size times and samples with it first.
size_t ContinuousSampleCount(const unsigned char* records, size_t count, double nominalHz) {
    size_t total = 0;
    for (size_t k = 0; k < count; ++k) {
        // Records are taken back to back at sizeof(plenvar_cr_rec).
        total += BlockOf(records + k * sizeof(plenvar_cr_rec), nominalHz).samples;
    }
    return total;
}

void JoinContinuous(const unsigned char* records, size_t count, double nominalHz, double* times, int16_t* samples) {
    for (size_t k = 0; k < count; ++k) {
        const unsigned char* record = records + k * sizeof(plenvar_cr_rec);
        const Block block = BlockOf(record, nominalHz);
        const auto start = static_cast<double>(Read<uint64_t>(record + offsetof(plenvar_cr_rec, timestamp)));
        for (size_t i = 0; i < block.samples; ++i) {
            // Sample i is timed from the record's timestamp; for example, timestamp 1000 at 32000
            // Hz gives 1000, 1031.25, 1062.5.
            times[i] = start + static_cast<double>(i) * block.stepUs;
        }
        // A block with no frequency copies nothing and advances neither output.
        std::memcpy(samples, record + offsetof(plenvar_cr_rec, samples), block.samples * sizeof(int16_t));
        times += block.samples;
        samples += block.samples;
    }
}

}  // namespace plenvar_matlab
