// record_dump: receives the records of a few objects through the public
// interface and writes each one as a line "<type> <object> <hex bytes>", so
// that two runs on different systems can be compared byte for byte.
//
//   record_dump HOST direct|router SECONDS OBJECT...
//
// Exit status 0 when at least one record of every object arrived.

#include <Plenvar/PlenvarClient.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Shared between the callbacks and main: the mutex guards both the output and counts, which maps
// each narrowed object name to the number of records written for it.
struct Dump {
    std::mutex lock;
    std::map<std::string, size_t> counts;
};

// Keeps wide characters below 0x80 as single bytes and replaces every other one with '?', so an
// object name becomes a plain byte string; a null pointer gives an empty string.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

// Serves all six record kinds: each of the count records becomes one output line tagged with type.
template <typename Rec>
void Write(void* context, Rec* records, int count, const wchar_t* object, const char* type) {
    auto& dump = *static_cast<Dump*>(context);
    std::string line;
    const std::string name = Narrow(object);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        line = std::string(type) + " " + name + " ";
        // Dumps the record's memory, padding included, as two lowercase hex digits per byte, high
        // nibble first; a byte 0xa7 yields 'a' from 10 and '7' from 7.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&records[i]);
        for (size_t b = 0; b < sizeof(Rec); ++b) {
            line.push_back(kHex[bytes[b] >> 4]);
            line.push_back(kHex[bytes[b] & 15]);
        }
        line.push_back('\n');
        // Taken per line, so lines from concurrent callbacks never interleave and each count
        // update is exclusive.
        std::lock_guard<std::mutex> guard(dump.lock);
        std::fputs(line.c_str(), stdout);
        ++dump.counts[name];
    }
}

// Widens each byte to one wide character, the inverse of Narrow for ASCII arguments.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: record_dump HOST direct|router SECONDS OBJECT...\n");
        return 2;
    }
    Dump dump;
    Plenvar::PlenvarClient* client = Plenvar::GetNewPlenvarClient();
    client->SetCallbackFunctionSE([](void* c, Plenvar::SERec* r, int n, const wchar_t* o) { Write(c, r, n, o, "SE"); },
                                  &dump);
    client->SetCallbackFunctionST([](void* c, Plenvar::STRec* r, int n, const wchar_t* o) { Write(c, r, n, o, "ST"); },
                                  &dump);
    client->SetCallbackFunctionTT([](void* c, Plenvar::TTRec* r, int n, const wchar_t* o) { Write(c, r, n, o, "TT"); },
                                  &dump);
    client->SetCallbackFunctionCSC(
        [](void* c, Plenvar::CRRec* r, int n, const wchar_t* o) { Write(c, r, n, o, "CSC"); }, &dump);
    client->SetCallbackFunctionEV(
        [](void* c, Plenvar::EventRec* r, int n, const wchar_t* o) { Write(c, r, n, o, "EV"); }, &dump);
    client->SetCallbackFunctionVT(
        [](void* c, Plenvar::VideoRec* r, int n, const wchar_t* o) { Write(c, r, n, o, "VT"); }, &dump);
    const bool router = std::string(argv[2]) == "router";
    if (!client->ConnectToServer(Wide(argv[1]).c_str(), router)) {
        std::fprintf(stderr, "record_dump: cannot connect to %s\n", argv[1]);
        Plenvar::DeletePlenvarClient(client);
        return 1;
    }
    int status = 0;
    for (int i = 4; i < argc; ++i) {
        if (!client->OpenStream(Wide(argv[i]).c_str())) {
            std::fprintf(stderr, "record_dump: cannot open %s\n", argv[i]);
            status = 1;
        }
    }
    // Collects for the given time; stod accepts fractions such as 0.5 and throws on text that is
    // not a number.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(argv[3])));
    for (int i = 4; i < argc; ++i) {
        client->CloseStream(Wide(argv[i]).c_str());
    }
    client->DisconnectFromServer();
    Plenvar::DeletePlenvarClient(client);
    std::fflush(stdout);
    for (int i = 4; i < argc; ++i) {
        // Looks up by the command-line name, so an object counts only if the server's name narrows
        // to the same text; operator[] yields 0 for a name never seen.
        const size_t count = dump.counts[argv[i]];
        std::fprintf(stderr, "record_dump: %s %zu records\n", argv[i], count);
        status = count == 0 ? 1 : status;
    }
    return status;
}
