/*
 * Builds the list of objects the simulator serves. Each entry pairs a unique name with a type
 * name, the matching record type (null when unknown), an index within its numbering, and the
 * answers to object queries. Entries come from Default, from an object list parsed line by line,
 * or from AddRecorded with recorded answers. Order of addition fixes both the positions in list
 * replies and the indexes, and Find's position serves other code as the object number.
 */
#include "simulator/ObjectCatalog.h"

#include "CommandText.h"

#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Which numbering an object's index counts in: CSC, the shared spike
// numbering, VT, or none (events).
int NumberingOf(protocol::RecordType type) {
    // Spike types share numbering 0, so in Default SE1, SE2, ST1 and TT1 to TT4 get indexes 0 to
    // 6.
    switch (type) {
        case protocol::RecordType::SE:
        case protocol::RecordType::ST:
        case protocol::RecordType::TT:
            return 0;
        case protocol::RecordType::CSC:
            return 1;
        case protocol::RecordType::VT:
            return 2;
        case protocol::RecordType::EV:
            break;
    }
    // EV gives -1, as does any value the switch does not list.
    return -1;
}

std::string ListReply(const std::vector<CatalogObject>& objects, bool names) {
    std::string reply = "0";
    for (const CatalogObject& object : objects) {
        reply += ' ';
        // Names are quoted when they hold a blank; type names never do, since AddRecorded refuses
        // them.
        reply += names ? QuoteIfBlank(object.name) : object.typeName;
    }
    return reply;
}

// What the simulator answers for an object of the type: samples and their
// input range in microvolts, and for video its frame rate.
recording::ObjectAnswers SimulatedAnswers(protocol::RecordType type) {
    switch (type) {
        case protocol::RecordType::VT:
            return {30, std::array<int32_t, 2>{0, 0}};
        case protocol::RecordType::EV:
            return {0, std::array<int32_t, 2>{0, 0}};
        default:
            return {32000, std::array<int32_t, 2>{-1000, 1000}};
    }
}

}  // namespace

ObjectCatalog ObjectCatalog::Default() {
    ObjectCatalog catalog;
    catalog.Add("SE1", "SEScAcqEnt");
    catalog.Add("SE2", "SEScAcqEnt");
    catalog.Add("ST1", "STScAcqEnt");
    for (int i = 1; i <= 4; ++i) {
        catalog.Add("TT" + std::to_string(i), "TTScAcqEnt");
    }
    for (int i = 1; i <= 16; ++i) {
        catalog.Add("CSC" + std::to_string(i), "CscAcqEnt");
    }
    catalog.Add("Events", "EventAcqEnt");
    catalog.Add("VT1", "VTAcqEnt");
    return catalog;
}

bool ObjectCatalog::Add(const std::string& name, std::string_view typeName) {
    const protocol::RecordTypeInfo* type = protocol::FindByTypeName(typeName);
    // Unknown type names fail here, though AddRecorded itself accepts them with a null type.
    return type != nullptr && AddRecorded(name, typeName, SimulatedAnswers(type->type));
}

bool ObjectCatalog::AddRecorded(const std::string& name, std::string_view typeName,
                                const recording::ObjectAnswers& answers) {
    const protocol::RecordTypeInfo* type = protocol::FindByTypeName(typeName);
    // Refuses type names that are empty or hold a blank, tab or quote, and names that are empty,
    // repeated, or hold a NUL or a double quote. This keeps every list reply word readable with
    // QuoteIfBlank.
    if (typeName.empty() || typeName.find_first_of(" \t\"") != std::string_view::npos || name.empty() ||
        Find(name) >= 0 || name.find_first_of(std::string_view("\0\"", 2)) != std::string::npos) {
        return false;
    }
    // The index counts earlier objects in the same numbering; e.g. Default's CSC5 follows CSC1 to
    // CSC4 and gets 4. Events and unknown types keep 0.
    uint32_t index = 0;
    if (type != nullptr) {
        const int numbering = NumberingOf(type->type);
        for (const CatalogObject& object : mObjects) {
            if (numbering >= 0 && object.type != nullptr && NumberingOf(object.type->type) == numbering) {
                ++index;
            }
        }
        // The video index field is 16 bits wide.
        if (type->type == protocol::RecordType::VT && index > 0xFFFF) {
            return false;
        }
    }
    mObjects.push_back({name, std::string(typeName), type, index, answers});
    return true;
}

bool ObjectCatalog::Parse(std::string_view text, ObjectCatalog& out, std::string& error) {
    ObjectCatalog catalog;
    std::istringstream lines{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Text from the first # on is a comment. Blank and comment-only lines are skipped but
        // still counted for line numbers.
        std::vector<std::string> words = SplitWords(line.substr(0, line.find('#')));
        if (words.empty()) {
            continue;
        }
        // A name with blanks must be quoted to stay one word.
        if (words.size() != 2) {
            error = "line " + std::to_string(number) + ": expected \"name type\"";
            return false;
        }
        // The first bad line fails the whole parse; out is assigned only after every line is
        // accepted.
        if (!catalog.Add(words[0], words[1])) {
            error = "line " + std::to_string(number) + ": bad or repeated name, or unknown type \"" +
                    words[1] + "\"";
            return false;
        }
    }
    if (catalog.Size() == 0) {
        error = "the object list is empty";
        return false;
    }
    out = std::move(catalog);
    return true;
}

bool ObjectCatalog::LoadFile(const std::string& path, ObjectCatalog& out, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!Parse(text.str(), out, error)) {
        // Parse errors are prefixed with the path.
        error = path + ": " + error;
        return false;
    }
    return true;
}

int ObjectCatalog::Find(std::string_view name) const {
    // Linear exact-match search; names are unique, so at most one entry matches.
    for (size_t i = 0; i < mObjects.size(); ++i) {
        if (mObjects[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string ObjectCatalog::NamesReply() const { return ListReply(mObjects, true); }

std::string ObjectCatalog::TypesReply() const { return ListReply(mObjects, false); }

}  // namespace sim
