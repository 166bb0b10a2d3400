// The extension module plenvar._plenvar: the native client, its buffers and
// the record layouts. The package's Python code builds the public API on it.

#include "NativeClient.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstddef>

namespace py = pybind11;
using plenvar_python::NativeClient;
using plenvar_python::RecordStore;

namespace {

// Blocking library calls run without the interpreter lock.
using Unlocked = py::call_guard<py::gil_scoped_release>;

// Zero, negative and NaN timeouts all fail the test and give a deadline of now, so a wait returns
// at once.
RecordStore::Clock::time_point DeadlineAfter(double seconds) {
    if (!(seconds > 0.0)) {
        return RecordStore::Clock::now();
    }
    // A day stands for "no limit" and keeps the arithmetic in range.
    const double bounded = std::min(seconds, 86400.0);
    return RecordStore::Clock::now() +
           std::chrono::duration_cast<RecordStore::Clock::duration>(std::chrono::duration<double>(bounded));
}

// Moves up to maxRecords buffered records of an object into a new
// (n, record size) byte array; the copy runs without the interpreter lock.
py::array_t<uint8_t> TakeRecords(NativeClient& client, const std::wstring& name, size_t maxRecords) {
    RecordStore& store = client.Store();
    const size_t recordSize = store.Stats(name).recordSize;
    // The array size is fixed before the lock is released, so the store may hold fewer records by
    // the time Take runs.
    const size_t wanted = std::min(store.Size(name), maxRecords);
    py::array_t<uint8_t> out({wanted, recordSize});
    unsigned char* data = out.mutable_data();
    size_t taken = 0;
    {
        // Creating the array needs the interpreter lock. The byte copy into its buffer does not,
        // so the lock is released only around Take.
        py::gil_scoped_release unlocked;
        taken = store.Take(name, wanted, data);
    }
    if (taken < wanted) {  // the buffer went away meanwhile (closed by another thread)
        // Returns only the first `taken` rows, so the result never shows unfilled rows.
        return py::array_t<uint8_t>(out[py::slice(0, static_cast<py::ssize_t>(taken), 1)]);
    }
    return out;
}

py::dict StatsOf(NativeClient& client, const std::wstring& name) {
    const plenvar_python::RingStats stats = client.Store().Stats(name);
    py::dict result;
    result["received"] = stats.received;
    result["dropped"] = stats.dropped;
    result["buffered"] = stats.buffered;
    result["capacity"] = stats.capacity;
    return result;
}

// #field turns the member name into the dict key, and the value is offsetof into Plenvar::Rec. The
// macro writes to a local named `fields`.
#define PLENVAR_FIELD(Rec, field) fields[#field] = offsetof(Plenvar::Rec, field)

template <class Rec>
py::dict Layout(py::dict fields) {
    py::dict layout;
    // sizeof gives the struct size as compiled, padding included.
    layout["size"] = sizeof(Rec);
    layout["offsets"] = fields;
    return layout;
}

py::dict SpikeFields() {
    py::dict fields;
    PLENVAR_FIELD(SERec, timestamp);
    PLENVAR_FIELD(SERec, spikeChannel);
    PLENVAR_FIELD(SERec, cellNumber);
    PLENVAR_FIELD(SERec, features);
    PLENVAR_FIELD(SERec, samples);
    return fields;
}

// Sizes and field offsets of the C++ record structs, as compiled, for
// checking the package's numpy dtypes against them.
py::dict RecordLayouts() {
    py::dict layouts;
    layouts["SE"] = Layout<Plenvar::SERec>(SpikeFields());
    // ST and TT reuse the offsets computed from SERec. The build fails if their samples field sits
    // elsewhere.
    static_assert(offsetof(Plenvar::STRec, samples) == offsetof(Plenvar::SERec, samples));
    static_assert(offsetof(Plenvar::TTRec, samples) == offsetof(Plenvar::SERec, samples));
    layouts["ST"] = Layout<Plenvar::STRec>(SpikeFields());
    layouts["TT"] = Layout<Plenvar::TTRec>(SpikeFields());
    py::dict fields;
    PLENVAR_FIELD(CRRec, timestamp);
    PLENVAR_FIELD(CRRec, channel);
    PLENVAR_FIELD(CRRec, sampleFrequency);
    PLENVAR_FIELD(CRRec, validSamples);
    PLENVAR_FIELD(CRRec, samples);
    layouts["CSC"] = Layout<Plenvar::CRRec>(fields);
    // The earlier dict is still referenced inside layouts["CSC"]. Clearing it would empty that
    // entry, so a new dict is bound instead.
    fields = py::dict();
    PLENVAR_FIELD(EventRec, start);
    PLENVAR_FIELD(EventRec, packetId);
    PLENVAR_FIELD(EventRec, dataSize);
    PLENVAR_FIELD(EventRec, timestamp);
    PLENVAR_FIELD(EventRec, eventId);
    PLENVAR_FIELD(EventRec, ttl);
    PLENVAR_FIELD(EventRec, crc);
    PLENVAR_FIELD(EventRec, reserved);
    PLENVAR_FIELD(EventRec, extra);
    PLENVAR_FIELD(EventRec, text);
    layouts["EV"] = Layout<Plenvar::EventRec>(fields);
    fields = py::dict();
    PLENVAR_FIELD(VideoRec, start);
    PLENVAR_FIELD(VideoRec, trackerId);
    PLENVAR_FIELD(VideoRec, dataSize);
    PLENVAR_FIELD(VideoRec, timestamp);
    PLENVAR_FIELD(VideoRec, points);
    PLENVAR_FIELD(VideoRec, crc);
    PLENVAR_FIELD(VideoRec, x);
    PLENVAR_FIELD(VideoRec, y);
    PLENVAR_FIELD(VideoRec, angle);
    PLENVAR_FIELD(VideoRec, targets);
    layouts["VT"] = Layout<Plenvar::VideoRec>(fields);
    return layouts;
}

#undef PLENVAR_FIELD

// Methods bound with Unlocked() run without the interpreter lock. Those bound without it, such as
// last_reason, released, add_buffer and stats, keep the lock for their whole call.
void BindClient(py::module_& m) {
    py::class_<NativeClient>(m, "NativeClient", "One client of the PlenvarClient2 library and its record buffers.")
        .def(py::init<>())
        .def("set_log_file", &NativeClient::SetLogFile, Unlocked())
        .def("set_reply_timeout", &NativeClient::SetReplyTimeout, Unlocked())
        .def("connect", &NativeClient::Connect, Unlocked())
        .def("connected", &NativeClient::Connected, Unlocked())
        .def("objects", &NativeClient::Objects, Unlocked())
        .def("open", &NativeClient::Open, Unlocked())
        .def("close", &NativeClient::Close, Unlocked())
        .def("sampling_frequency", &NativeClient::SamplingFrequency, Unlocked())
        .def("ad_range", &NativeClient::ADRange, Unlocked())
        .def("send_command", &NativeClient::SendCommand, Unlocked())
        .def("ring_buffer",
             [](NativeClient& c, const std::wstring& name) -> std::optional<py::bytes> {
                 // The lock is released only for the library call. Building py::bytes afterwards
                 // needs it again.
                 std::optional<std::string> bytes;
                 {
                     py::gil_scoped_release unlocked;
                     bytes = c.RingBuffer(name);
                 }
                 return bytes ? std::optional<py::bytes>(py::bytes(*bytes)) : std::nullopt;
             })
        .def("last_reason", &NativeClient::LastReason)
        .def("set_stream_recovery", &NativeClient::SetStreamRecovery, Unlocked())
        .def("stream_state", &NativeClient::StreamState, Unlocked())
        .def("take_stream_events",
             [](NativeClient& c) {
                 // Builds Python objects, so this stays under the interpreter lock and drains the
                 // events in one call.
                 py::list events;
                 for (const NativeClient::StreamEvent& event : c.TakeStreamEvents()) {
                     events.append(py::make_tuple(event.typeName, event.event, event.reason));
                 }
                 return events;
             })
        .def("release", &NativeClient::Release, Unlocked())
        .def_property_readonly("released", &NativeClient::Released)
        .def("add_buffer",
             [](NativeClient& c, const std::wstring& name, size_t recordSize, size_t capacity) {
                 return c.Store().Add(name, recordSize, capacity);
             })
        .def("remove_buffer", [](NativeClient& c, const std::wstring& name) { c.Store().Remove(name); })
        .def(
            "wait",
            [](NativeClient& c, const std::vector<std::wstring>& names, double timeout) {
                // Unlocked() releases the lock after argument conversion, so `names` is already a
                // C++ vector when waiting starts.
                return c.Store().Wait(names, DeadlineAfter(timeout));
            },
            Unlocked())
        .def("take", &TakeRecords)
        .def("stats", &StatsOf);
}

}  // namespace

// The module name must match the `_plenvar` extension file the package imports.
PYBIND11_MODULE(_plenvar, m) {
    m.doc() = "Native part of the plenvar package (use the plenvar module instead).";
    BindClient(m);
    m.def("record_layouts", &RecordLayouts, "Sizes and field offsets of the C++ record structs.");
}
