// plenvar_mex: the compiled half of the plenvar toolbox, called by the
// classes in +plenvar as plenvar_mex(OPERATION, ...). Keeps the clients it
// made by number; the MATLAB objects hold those numbers. Uses only the MEX
// interface that MATLAB and Octave share.
//
// Failures are raised as MATLAB errors with an identifier ("plenvar:open",
// ...), after everything this call holds has been released: MATLAB leaves a
// MEX function by a long jump that runs no C++ destructor.

#include "BufferedClient.h"
#include "MexText.h"
#include "RecordColumns.h"

#include "mex.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

using plenvar_matlab::BufferedClient;
using plenvar_matlab::ClientError;
using plenvar_matlab::ErrorKind;
using plenvar_matlab::Element;
using plenvar_matlab::FieldLayout;
using plenvar_matlab::RecordLayout;

// Turns each ClientError kind into the MATLAB error identifier that mexFunction raises. Failed,
// and any kind not listed here, falls through to "plenvar:failed".
const char* IdentifierOf(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Connect:
            return "plenvar:connect";
        case ErrorKind::UnknownObject:
            return "plenvar:unknownObject";
        case ErrorKind::Open:
            return "plenvar:open";
        case ErrorKind::LinkLost:
            return "plenvar:linkLost";
        case ErrorKind::Closed:
            return "plenvar:closed";
        case ErrorKind::BadArgument:
            return "plenvar:badArgument";
        case ErrorKind::Refused:
            return "plenvar:refused";
        case ErrorKind::Failed:
            break;
    }
    return "plenvar:failed";
}

// Every argument check reports through this throw. The message reaches MATLAB as a
// "plenvar:badArgument" error only after mexFunction's try block has unwound.
[[noreturn]] void BadArgument(const std::string& message) { throw ClientError(ErrorKind::BadArgument, message); }

// --- The clients, by number ----------------------------------------------------

// While a client exists its library threads may call into this file's code,
// so the MEX file stays locked in memory until the last one is gone.
class Registry {
public:
    // Ids start at 1 and only grow, so while the MEX file stays loaded a closed client's number is
    // never handed out again. The first client takes the MEX lock.
    uint64_t Add(std::unique_ptr<BufferedClient> client) {
        if (mClients.empty()) {
            mexLock();
        }
        mClients.emplace(++mLastId, std::move(client));
        return mLastId;
    }

    // Any number that names no live client gets the same "closed" error, whether it is 0,
    // negative, NaN or already removed, because ToId maps it to 0 or it was erased.
    BufferedClient& Find(double id) {
        auto found = mClients.find(ToId(id));
        if (found == mClients.end()) {
            throw ClientError(ErrorKind::Closed, "the client is closed");
        }
        return *found->second;
    }

    // Unknown ids do nothing, so destroying twice raises no error. The entry is erased before the
    // client is destroyed, and the unlock waits until that destruction has finished, because until
    // then library threads may still run this file's code.
    void Remove(double id) {
        auto found = mClients.find(ToId(id));
        if (found == mClients.end()) {
            return;
        }
        std::unique_ptr<BufferedClient> client = std::move(found->second);
        mClients.erase(found);
        client.reset();
        if (mClients.empty()) {
            mexUnlock();
        }
    }

    // At exit or when the MEX file is cleared.
    void Clear() {
        // Removes the smallest id on each round instead of iterating, because Remove erases the
        // entry and would invalidate an iterator held across it.
        while (!mClients.empty()) {
            Remove(static_cast<double>(mClients.begin()->first));
        }
    }

private:
    // NaN fails both comparisons, so NaN, values below 1 and values from 9e15 up all become 0,
    // which Add never returns. Fractions truncate: 2.7 finds client 2. Below 9e15 a double holds
    // every whole number exactly.
    static uint64_t ToId(double id) { return id >= 1 && id < 9e15 ? static_cast<uint64_t>(id) : 0; }

    std::map<uint64_t, std::unique_ptr<BufferedClient>> mClients;
    uint64_t mLastId = 0;
};

// Function-local static, built on the first call from MATLAB.
Registry& Clients() {
    static Registry registry;
    return registry;
}

// mexFunction registers this with mexAtExit. When MATLAB exits or clears the MEX file, it destroys
// every client and releases the lock taken in Add.
void ClearClients() { Clients().Clear(); }

// --- Arguments and results of one call -------------------------------------------

class Call {
public:
    // Holds mexFunction's arrays unchanged. Argument 0 is the operation name, and for client
    // operations argument 1 is the client number.
    Call(int nlhs, mxArray** plhs, int nrhs, const mxArray** prhs)
        : mResultCount(nlhs), mResults(plhs), mArgumentCount(nrhs), mArguments(prhs) {}

    // Checks only that the argument was passed; the indices used in this file are never negative.
    const mxArray* Argument(int i, const char* what) const {
        if (i >= mArgumentCount) {
            BadArgument(std::string("missing argument: ") + what);
        }
        return mArguments[i];
    }

    // What counts as text is decided by Utf8Of. On success the result is UTF-8.
    std::string Text(int i, const char* what) const {
        std::string text;
        if (!plenvar_matlab::Utf8Of(Argument(i, what), text)) {
            BadArgument(std::string(what) + " must be text (a char row)");
        }
        return text;
    }

    // Any real numeric or logical scalar is accepted and read through mxGetScalar, so true becomes
    // 1. NaN is rejected, but Inf passes through.
    double Number(int i, const char* what) const {
        const mxArray* array = Argument(i, what);
        if (!(mxIsNumeric(array) || mxIsLogical(array)) || mxGetNumberOfElements(array) != 1 || mxIsComplex(array)) {
            BadArgument(std::string(what) + " must be a real number");
        }
        const double value = mxGetScalar(array);
        if (std::isnan(value)) {
            BadArgument(std::string(what) + " must be a number, not NaN");
        }
        return value;
    }

    double NonNegative(int i, const char* what) const {
        const double value = Number(i, what);
        if (value < 0) {
            BadArgument(std::string(what) + " must not be negative");
        }
        return value;
    }

    // A count of records: a whole number >= 0, or Inf for no limit.
    size_t Count(int i, const char* what) const {
        // Inf and anything from 9e15 up are tested before the whole-number check, so Inf means no
        // limit instead of failing as a fraction. For example, 3 gives 3, 2.5 is an error, and
        // 1e16 gives SIZE_MAX.
        const double value = NonNegative(i, what);
        if (std::isinf(value) || value >= 9e15) {
            return std::numeric_limits<size_t>::max();
        }
        if (value != std::floor(value)) {
            BadArgument(std::string(what) + " must be a whole number");
        }
        return static_cast<size_t>(value);
    }

    // Only the class is checked; any shape passes, and RecordsIn counts its elements.
    const mxArray* Bytes(int i, const char* what) const {
        const mxArray* array = Argument(i, what);
        if (mxGetClassID(array) != mxUINT8_CLASS) {
            BadArgument(std::string(what) + " must be a uint8 array");
        }
        return array;
    }

    // Every client operation reads its client number from argument 1.
    BufferedClient& Client() const { return Clients().Find(Number(1, "client")); }

    // MATLAB always lets plhs[0] be set even when nlhs is 0 (it becomes ans), hence the max with
    // 1. Results beyond what the caller asked for are destroyed rather than leaked: "continuous"
    // called with one output keeps times and frees the samples.
    void Return(int i, mxArray* result) {
        if (i < std::max(mResultCount, 1)) {
            mResults[i] = result;
        } else {
            mxDestroyArray(result);
        }
    }

private:
    int mResultCount;
    mxArray** mResults;
    int mArgumentCount;
    const mxArray** mArguments;
};

// --- Records as MATLAB arrays -------------------------------------------------------

mxClassID ClassOf(Element element) {
    // Text maps to char only for completeness, because FieldColumn sends text fields to TextColumn
    // before reaching here.
    switch (element) {
        case Element::UInt16:
            return mxUINT16_CLASS;
        case Element::Int16:
            return mxINT16_CLASS;
        case Element::UInt32:
            return mxUINT32_CLASS;
        case Element::Int32:
            return mxINT32_CLASS;
        case Element::UInt64:
            return mxUINT64_CLASS;
        case Element::Text:
            break;
    }
    return mxCHAR_CLASS;
}

// One cell per record. Record k's bytes start at k * recordSize, and each text is converted as
// Latin-1.
mxArray* TextColumn(const FieldLayout& field, size_t recordSize, const unsigned char* records, size_t count) {
    mxArray* cells = mxCreateCellMatrix(count, 1);
    for (size_t k = 0; k < count; ++k) {
        mxSetCell(cells, k, plenvar_matlab::CharArrayOfLatin1(plenvar_matlab::TextOf(field, records + k * recordSize)));
    }
    return cells;
}

// Scalars n x 1, arrays rows x n, waveforms of several wires rows x wires x n.
mxArray* FieldColumn(const FieldLayout& field, size_t recordSize, const unsigned char* records, size_t count) {
    // For 10 records, a scalar field gives 10 x 1, an 8-row field gives 8 x 10, and a field of 32
    // rows and 4 wires gives 32 x 4 x 10.
    if (field.element == Element::Text) {
        return TextColumn(field, recordSize, records, count);
    }
    const auto n = static_cast<mwSize>(count);
    const auto rows = static_cast<mwSize>(field.rows);
    mwSize dims[3] = {n, 1, 1};
    mwSize rank = 2;
    if (field.columns > 1) {
        dims[0] = rows;
        dims[1] = static_cast<mwSize>(field.columns);
        dims[2] = n;
        rank = 3;
    } else if (field.rows > 1) {
        dims[0] = rows;
        dims[1] = n;
    }
    // Left uninitialised because CopyColumn writes all rows x columns x count elements.
    mxArray* column = mxCreateUninitNumericArray(rank, dims, ClassOf(field.element), mxREAL);
    plenvar_matlab::CopyColumn(field, recordSize, records, count, mxGetData(column));
    return column;
}

// A 1 x 1 struct whose field order follows the layout. Each field is a column over all count
// records, so zero records give empty arrays in every field.
mxArray* RecordStruct(const RecordLayout& layout, const unsigned char* records, size_t count) {
    std::vector<const char*> names;
    for (const FieldLayout& field : layout.fields) {
        names.push_back(field.name);
    }
    mxArray* result = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        mxSetFieldByNumber(result, 0, static_cast<int>(i), FieldColumn(layout.fields[i], layout.size, records, count));
    }
    return result;
}

// The sample count is computed first so both outputs are sized exactly. Times (double) and samples
// (int16) are each samples x 1 and go to outputs 0 and 1.
void ReturnContinuous(Call& call, const unsigned char* records, size_t count, double nominalHz) {
    const size_t samples = plenvar_matlab::ContinuousSampleCount(records, count, nominalHz);
    mxArray* times = mxCreateUninitNumericMatrix(samples, 1, mxDOUBLE_CLASS, mxREAL);
    mxArray* values = mxCreateUninitNumericMatrix(samples, 1, mxINT16_CLASS, mxREAL);
    plenvar_matlab::JoinContinuous(records, count, nominalHz, static_cast<double*>(mxGetData(times)),
                                   static_cast<int16_t*>(mxGetData(values)));
    call.Return(0, times);
    call.Return(1, values);
}

mxArray* Scalar(double value) { return mxCreateDoubleScalar(value); }

// A texts x 1 cell array of char rows, each converted from UTF-8.
mxArray* TextCells(const std::vector<std::string>& texts) {
    mxArray* cells = mxCreateCellMatrix(texts.size(), 1);
    for (size_t i = 0; i < texts.size(); ++i) {
        mxSetCell(cells, i, plenvar_matlab::CharArrayOfUtf8(texts[i]));
    }
    return cells;
}

// Accepts either the short name or the server type name, through FindLayout.
const RecordLayout& LayoutNamed(const std::string& name) {
    const RecordLayout* layout = plenvar_matlab::FindLayout(name);
    if (layout == nullptr) {
        BadArgument("'" + name + "' is no record type (SE, ST, TT, CSC, EV, VT or a server type name)");
    }
    return *layout;
}

// Raw records of a layout held in a uint8 array.
size_t RecordsIn(const mxArray* bytes, const RecordLayout& layout) {
    // With records of 100 bytes, 250 bytes fail and 300 bytes give 3 records. Zero bytes give zero
    // records.
    const size_t size = mxGetNumberOfElements(bytes);
    if (size % layout.size != 0) {
        BadArgument("the bytes are not whole " + std::string(layout.shortName) + " records (" +
                    std::to_string(size) + " bytes, records of " + std::to_string(layout.size) + ")");
    }
    return size / layout.size;
}

// The uint8 array's elements are the raw record bytes, back to back.
const unsigned char* BytesOf(const mxArray* bytes) { return static_cast<const unsigned char*>(mxGetData(bytes)); }

// --- The operations -------------------------------------------------------------------

void Create(Call& call) {
    // The client is built before the log argument is read, so a bad argument frees it through
    // unique_ptr during unwinding. It is registered only as the last step, so a failure never
    // leaves a registry entry. Empty text means no log file.
    auto client = std::make_unique<BufferedClient>();
    const std::string log = call.Text(1, "log file");
    if (!log.empty()) {
        client->SetLogFile(log);
    }
    call.Return(0, Scalar(static_cast<double>(Clients().Add(std::move(client)))));
}

// Destroying a number that is unknown or already removed is not an error.
void Destroy(Call& call) { Clients().Remove(call.Number(1, "client")); }

// Any nonzero router value counts as true.
void Connect(Call& call) { call.Client().Connect(call.Text(2, "host"), call.Number(3, "router") != 0); }

void Objects(Call& call) {
    BufferedClient& client = call.Client();
    // A nonzero refresh argument asks the client for RefreshObjects; otherwise Objects is used.
    // The result is an objects x 1 struct array with name and type.
    const auto& objects = call.Number(2, "refresh") != 0 ? client.RefreshObjects() : client.Objects();
    const char* fields[] = {"name", "type"};
    mxArray* list = mxCreateStructMatrix(objects.size(), 1, 2, fields);
    for (size_t i = 0; i < objects.size(); ++i) {
        mxSetFieldByNumber(list, i, 0, plenvar_matlab::CharArrayOfUtf8(objects[i].name));
        mxSetFieldByNumber(list, i, 1, plenvar_matlab::CharArrayOfUtf8(objects[i].type));
    }
    call.Return(0, list);
}

// Arguments 3 to 5 fill the buffer size. MaxBytes and MaxRecords take Inf for no limit, through
// Count.
void Open(Call& call) {
    plenvar_matlab::BufferSize size;
    size.seconds = call.NonNegative(3, "Seconds");
    size.maxBytes = call.Count(4, "MaxBytes");
    size.maxRecords = call.Count(5, "MaxRecords");
    call.Client().Open(call.Text(2, "name"), size);
}

void CloseStream(Call& call) { call.Client().CloseStream(call.Text(2, "name")); }

void OpenCount(Call& call) { call.Return(0, Scalar(call.Client().OpenCount(call.Text(2, "name")))); }

void Opened(Call& call) { call.Return(0, TextCells(call.Client().Opened())); }

// Returns as many records as the client hands back, at most MaxRecords, decoded with the layout
// the client reports for the object.
void Pull(Call& call) {
    const auto pulled =
        call.Client().Pull(call.Text(2, "name"), call.Count(3, "MaxRecords"), call.NonNegative(4, "wait"));
    call.Return(0, RecordStruct(*pulled.layout, pulled.data, pulled.count));
}

void Continuous(Call& call) {
    BufferedClient& client = call.Client();
    const std::string name = call.Text(2, "name");
    // The layout is checked before pulling, so records of another type are never read as CSC
    // records by JoinContinuous. The nominal frequency stands in for records whose own
    // sampleFrequency is 0.
    if (std::string_view(client.LayoutOf(name).shortName) != "CSC") {
        BadArgument("object '" + name + "' is not a continuous channel");
    }
    const auto pulled = client.Pull(name, call.Count(3, "MaxRecords"), call.NonNegative(4, "wait"));
    ReturnContinuous(call, pulled.data, pulled.count, client.NominalFrequency(name));
}

// The 64-bit counters become doubles, which are exact up to 2^53.
void Stats(Call& call) {
    const auto stats = call.Client().Stats(call.Text(2, "name"));
    const char* fields[] = {"received", "dropped", "buffered", "capacity"};
    mxArray* result = mxCreateStructMatrix(1, 1, 4, fields);
    const double values[] = {static_cast<double>(stats.received), static_cast<double>(stats.dropped),
                             static_cast<double>(stats.buffered), static_cast<double>(stats.capacity)};
    for (int i = 0; i < 4; ++i) {
        mxSetFieldByNumber(result, 0, i, Scalar(values[i]));
    }
    call.Return(0, result);
}

void SamplingFrequency(Call& call) { call.Return(0, Scalar(call.Client().SamplingFrequency(call.Text(2, "name")))); }

void ADRange(Call& call) {
    // Returned as the 1 x 2 row [low high].
    const auto [low, high] = call.Client().ADRange(call.Text(2, "name"));
    mxArray* range = mxCreateDoubleMatrix(1, 2, mxREAL);
    mxGetPr(range)[0] = low;
    mxGetPr(range)[1] = high;
    call.Return(0, range);
}

void SendCommand(Call& call) {
    call.Return(0, plenvar_matlab::CharArrayOfUtf8(call.Client().SendCommand(call.Text(2, "command"))));
}

// A logical scalar, so MATLAB sees true or false rather than 1 or 0.
void IsConnected(Call& call) { call.Return(0, mxCreateLogicalScalar(call.Client().Connected())); }

// Needs no client: it decodes bytes passed from MATLAB as the record type named in argument 1.
void Decode(Call& call) {
    const RecordLayout& layout = LayoutNamed(call.Text(1, "record type"));
    const mxArray* bytes = call.Bytes(2, "records");
    call.Return(0, RecordStruct(layout, BytesOf(bytes), RecordsIn(bytes, layout)));
}

// Like Continuous, but from bytes always read as CSC records. Argument 2 takes the place of the
// client's nominal frequency.
void Join(Call& call) {
    const RecordLayout& layout = LayoutNamed("CSC");
    const mxArray* bytes = call.Bytes(1, "records");
    ReturnContinuous(call, BytesOf(bytes), RecordsIn(bytes, layout), call.NonNegative(2, "sampling frequency"));
}

void Types(Call& call) {
    const auto& layouts = plenvar_matlab::RecordLayouts();
    const char* fields[] = {"shortName", "typeName", "recordSize"};
    mxArray* list = mxCreateStructMatrix(layouts.size(), 1, 3, fields);
    for (size_t i = 0; i < layouts.size(); ++i) {
        mxSetFieldByNumber(list, i, 0, plenvar_matlab::CharArrayOfUtf8(layouts[i].shortName));
        mxSetFieldByNumber(list, i, 1, plenvar_matlab::CharArrayOfUtf8(layouts[i].typeName));
        mxSetFieldByNumber(list, i, 2, Scalar(static_cast<double>(layouts[i].size)));
    }
    call.Return(0, list);
}

void Version(Call& call) { call.Return(0, plenvar_matlab::CharArrayOfUtf8(plenvar_version())); }

struct Operation {
    const char* name;
    void (*run)(Call&);
};

// The OPERATION names accepted from MATLAB. Dispatch matches them exactly and case-sensitively, in
// this order.
const Operation kOperations[] = {
    {"create", Create},
    {"destroy", Destroy},
    {"connect", Connect},
    {"objects", Objects},
    {"open", Open},
    {"closeStream", CloseStream},
    {"openCount", OpenCount},
    {"opened", Opened},
    {"pull", Pull},
    {"continuous", Continuous},
    {"stats", Stats},
    {"samplingFrequency", SamplingFrequency},
    {"adRange", ADRange},
    {"sendCommand", SendCommand},
    {"isConnected", IsConnected},
    {"decode", Decode},
    {"join", Join},
    {"types", Types},
    {"version", Version},
};

// Argument 0 must be text; an unknown name becomes a badArgument error.
void Dispatch(Call& call) {
    const std::string operation = call.Text(0, "operation");
    for (const Operation& known : kOperations) {
        if (operation == known.name) {
            known.run(call);
            return;
        }
    }
    BadArgument("plenvar_mex has no operation '" + operation + "'");
}

// The failure of a call, kept outside the call's own objects.
struct Failure {
    // Fixed buffers in a static instance hold the text outside every C++ object of the call.
    // snprintf cuts longer texts to 63 and 4095 characters.
    char identifier[64] = {};
    char message[4096] = {};

    void Set(const char* id, const char* text) {
        std::snprintf(identifier, sizeof identifier, "%s", id);
        std::snprintf(message, sizeof message, "%s", text);
    }
};

}  // namespace

// The exit hook is registered once per load of the MEX file.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    static bool exitHookSet = false;
    if (!exitHookSet) {
        mexAtExit(&ClearClients);
        exitHookSet = true;
    }
    // The catch clauses only copy text into failure. The error is raised after the try/catch has
    // ended, so the exception, Call and every object created by the operation have been destroyed
    // before mexErrMsgIdAndTxt jumps out.
    static Failure failure;
    bool failed = true;
    try {
        Call call(nlhs, plhs, nrhs, prhs);
        Dispatch(call);
        failed = false;
    } catch (const ClientError& error) {
        failure.Set(IdentifierOf(error.Kind()), error.what());
    } catch (const std::bad_alloc&) {
        failure.Set("plenvar:noMemory", "out of memory");
    } catch (const std::exception& error) {
        failure.Set("plenvar:failed", error.what());
    }
    if (failed) {
        // The "%s" format keeps any percent signs in the message from being read as format
        // directives.
        mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    }
}
