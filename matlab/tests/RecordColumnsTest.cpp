// Records as MATLAB column arrays, without MATLAB: the field table against
// the public C++ structs, the MATLAB order of every kind of field, texts, and
// continuous records joined into one signal.

#include "RecordColumns.h"

#include <Plenvar/PlenvarRecords.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace plenvar_matlab {
namespace {

// Looks a field up by name in the layout's table and throws when it is absent, so a missing name
// stops the test instead of yielding a dangling reference.
const FieldLayout& FieldOf(const RecordLayout& layout, const std::string& name) {
    for (const FieldLayout& field : layout.fields) {
        if (name == field.name) {
            return field;
        }
    }
    throw std::runtime_error("no field " + name);
}

template <class Rec>
std::vector<unsigned char> Bytes(const std::vector<Rec>& records) {
    // Lays the structs' raw bytes back to back, as records arrive, so the layout functions see
    // bytes and not typed structs.
    std::vector<unsigned char> bytes(records.size() * sizeof(Rec));
    std::memcpy(bytes.data(), records.data(), bytes.size());
    return bytes;
}

template <class T>
std::vector<T> Column(const RecordLayout& layout, const std::string& name, const std::vector<unsigned char>& records) {
    const FieldLayout& field = FieldOf(layout, name);
    // The record count is the byte count divided by the record size, and each record contributes
    // rows × columns values: three TT records give 3 × 8 feature values.
    const size_t count = records.size() / layout.size;
    std::vector<T> out(field.rows * field.columns * count);
    CopyColumn(field, layout.size, records.data(), count, out.data());
    return out;
}

// Every field of every type, named and placed as Plenvar/PlenvarRecords.h
// declares it (the names the Python dtypes use too).
TEST(RecordColumnsTest, FieldsAreThoseOfThePublicStructs) {
    // One row per record type: its long name, the public struct's size and each field's name with
    // its offsetof offset, in declaration order.
    struct Expected {
        const char* type;
        size_t size;
        std::vector<std::pair<const char*, size_t>> fields;
    };
// AT pairs a member's name with its offset in the public struct, so reordering or resizing a
// struct shows up as a mismatch here.
#define AT(Rec, field) {#field, offsetof(Plenvar::Rec, field)}
#define SPIKE(Rec) {AT(Rec, timestamp), AT(Rec, spikeChannel), AT(Rec, cellNumber), AT(Rec, features), AT(Rec, samples)}
    const Expected expected[] = {
        {"SEScAcqEnt", sizeof(Plenvar::SERec), SPIKE(SERec)},
        {"STScAcqEnt", sizeof(Plenvar::STRec), SPIKE(STRec)},
        {"TTScAcqEnt", sizeof(Plenvar::TTRec), SPIKE(TTRec)},
        {"CscAcqEnt", sizeof(Plenvar::CRRec),
         {AT(CRRec, timestamp), AT(CRRec, channel), AT(CRRec, sampleFrequency), AT(CRRec, validSamples),
          AT(CRRec, samples)}},
        {"EventAcqEnt", sizeof(Plenvar::EventRec),
         {AT(EventRec, start), AT(EventRec, packetId), AT(EventRec, dataSize), AT(EventRec, timestamp),
          AT(EventRec, eventId), AT(EventRec, ttl), AT(EventRec, crc), AT(EventRec, reserved), AT(EventRec, extra),
          AT(EventRec, text)}},
        {"VTAcqEnt", sizeof(Plenvar::VideoRec),
         {AT(VideoRec, start), AT(VideoRec, trackerId), AT(VideoRec, dataSize), AT(VideoRec, timestamp),
          AT(VideoRec, points), AT(VideoRec, crc), AT(VideoRec, x), AT(VideoRec, y), AT(VideoRec, angle),
          AT(VideoRec, targets)}},
    };
#undef SPIKE
#undef AT
    // The table must hold exactly these six types.
    ASSERT_EQ(RecordLayouts().size(), std::size(expected));
    for (const Expected& type : expected) {
        const RecordLayout* layout = FindLayout(type.type);
        ASSERT_NE(layout, nullptr) << type.type;
        // Looking up the short name must give the very same layout object as the long name.
        EXPECT_EQ(FindLayout(layout->shortName), layout);
        EXPECT_EQ(layout->size, type.size) << type.type;
        ASSERT_EQ(layout->fields.size(), type.fields.size()) << type.type;
        size_t bytes = 0;
        for (size_t i = 0; i < type.fields.size(); ++i) {
            const FieldLayout& field = layout->fields[i];
            EXPECT_STREQ(field.name, type.fields[i].first) << type.type;
            EXPECT_EQ(field.offset, type.fields[i].second) << type.type << " " << field.name;
            // Summing element count times element size over all fields and comparing with the
            // record size shows that the fields leave no unlisted bytes or padding.
            bytes += field.rows * field.columns * ElementSize(field.element);
        }
        EXPECT_EQ(bytes, layout->size) << type.type << ": the fields do not cover the record";
    }
    // The start of a long name is neither a long nor a short name and finds nothing.
    EXPECT_EQ(FindLayout("Csc"), nullptr);
}

TEST(RecordColumnsTest, ScalarsArraysAndWaveformsInMatlabOrder) {
    std::vector<Plenvar::TTRec> spikes(3);
    for (size_t k = 0; k < spikes.size(); ++k) {
        // Each value encodes where it came from so that a misplaced element is recognisable:
        // timestamp 1000000 + k, feature -100k - f, sample 1000k + 10s + w.
        spikes[k].timestamp = 1000000 + k;
        for (int f = 0; f < 8; ++f) {
            spikes[k].features[f] = static_cast<int32_t>(-100 * k - f);
        }
        for (int s = 0; s < 32; ++s) {
            for (int w = 0; w < 4; ++w) {
                spikes[k].samples[s][w] = static_cast<int16_t>(1000 * k + 10 * s + w);
            }
        }
    }
    const RecordLayout& tt = *FindLayout("TT");
    const auto bytes = Bytes(spikes);
    EXPECT_EQ(Column<uint64_t>(tt, "timestamp", bytes), (std::vector<uint64_t>{1000000, 1000001, 1000002}));
    const auto features = Column<int32_t>(tt, "features", bytes);  // 8 x n
    const auto samples = Column<int16_t>(tt, "samples", bytes);    // 32 x 4 x n
    for (size_t k = 0; k < spikes.size(); ++k) {
        for (int f = 0; f < 8; ++f) {
            ASSERT_EQ(features[k * 8 + f], spikes[k].features[f]);
        }
        for (int s = 0; s < 32; ++s) {
            for (int w = 0; w < 4; ++w) {
                // MATLAB order runs samples fastest, then wires, then records, while the C array
                // keeps wires fastest: for k=1, s=2, w=3 the index is 128 + 96 + 2 = 226 and the
                // value 1023.
                ASSERT_EQ(samples[k * 128 + w * 32 + s], spikes[k].samples[s][w]) << k << " " << s << " " << w;
            }
        }
    }
}

TEST(RecordColumnsTest, EventTextEndsAtItsFirstNulOrFillsTheField) {
    const RecordLayout& ev = *FindLayout("EV");
    const FieldLayout& text = FieldOf(ev, "text");
    Plenvar::EventRec event{};
    // Nine bytes put a NUL after four bytes of text, and the bytes after it must not appear.
    std::memcpy(event.text, "caf\xe9\0rest", 9);
    EXPECT_EQ(TextOf(text, reinterpret_cast<const unsigned char*>(&event)), std::string_view("caf\xe9"));
    // With no NUL anywhere the text is the whole field, 128 bytes long.
    std::memset(event.text, 'x', sizeof event.text);
    EXPECT_EQ(TextOf(text, reinterpret_cast<const unsigned char*>(&event)), std::string(128, 'x'));
}

TEST(RecordColumnsTest, ContinuousRecordsJoinIntoSamplesWithTheirTimes) {
    std::vector<Plenvar::CRRec> blocks(4);
    const uint32_t valid[] = {512, 3, 600, 512};     // 600: claims more than a block holds
    const uint32_t frequency[] = {32000, 0, 16000, 0};  // 0: the nominal one (or none)
    for (size_t k = 0; k < blocks.size(); ++k) {
        // Blocks start 100000 apart: 5000000, 5100000, 5200000, 5300000.
        blocks[k].timestamp = 5000000 + 100000 * k;
        blocks[k].validSamples = valid[k];
        blocks[k].sampleFrequency = frequency[k];
        for (int i = 0; i < 512; ++i) {
            blocks[k].samples[i] = static_cast<int16_t>(1000 * k + i);
        }
    }
    const auto bytes = Bytes(blocks);
    struct Case {
        double nominal;
        size_t expected;
    };
    // With a nominal rate of 1e6 the blocks without a frequency use it: 512 + 3 + 512 (600 capped
    // at the 512 a block holds) + 512. Without a nominal rate those two blocks give nothing,
    // leaving 512 + 512.
    for (const Case& c : {Case{1e6, 512 + 3 + 512 + 512}, Case{0.0, 512 + 512}}) {
        // The count comes first, with the same nominal rate, so both buffers hold exactly what
        // JoinContinuous writes.
        const size_t count = ContinuousSampleCount(bytes.data(), blocks.size(), c.nominal);
        ASSERT_EQ(count, c.expected);
        std::vector<double> times(count);
        std::vector<int16_t> samples(count);
        JoinContinuous(bytes.data(), blocks.size(), c.nominal, times.data(), samples.data());
        EXPECT_EQ(times[0], 5000000.0);
        // At 32000 Hz samples lie 31.25 µs apart, an exact double, so equality holds.
        EXPECT_EQ(times[1] - times[0], 1e6 / 32000);
        EXPECT_EQ(samples[511], 511);
        if (c.nominal > 0) {
            // Block 1 runs at the nominal 1e6 in 1 µs steps: three samples from 5100000, then
            // block 2 starts at 5200000 with value 2000.
            EXPECT_EQ(std::vector<double>(times.begin() + 512, times.begin() + 516),
                      (std::vector<double>{5100000, 5100001, 5100002, 5200000}));
            EXPECT_EQ(std::vector<int16_t>(samples.begin() + 512, samples.begin() + 516),
                      (std::vector<int16_t>{1000, 1001, 1002, 2000}));
            // Indexes 515 and 516 are block 2's first two samples, 62.5 µs apart at 16000 Hz.
            EXPECT_EQ(times[516] - times[515], 1e6 / 16000);
            EXPECT_EQ(times.back(), 5300000.0 + 511);
        } else {
            // Without a nominal rate block 1 is skipped, so block 2 follows block 0 directly at
            // index 512.
            EXPECT_EQ(times[512], 5200000.0) << "the block without any frequency gave samples";
        }
    }
}

}  // namespace
}  // namespace plenvar_matlab
