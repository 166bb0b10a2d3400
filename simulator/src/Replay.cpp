/*
 * Turns replay options into a ReplayPlan: it checks the speed and start, opens the recording,
 * builds the served catalog, and maps each recorded object to its catalog position. It also finds
 * the span of all timestamps and the shortest mean step of any object. On any failure it returns
 * false with `error` set and leaves `options` untouched; on success it moves the catalog and the
 * plan into `options`.
 */
#include "simulator/Replay.h"

#include "ReplayPlan.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// The served object list: the recorded server's whole list, or, from a
// recording without it, the recorded objects.
bool BuildCatalog(const recording::Manifest& manifest, ObjectCatalog& catalog, std::string& error) {
    // Stops at the first name the catalog refuses, with `error` naming that object.
    auto add = [&](const std::string& name, const std::string& type, const recording::ObjectAnswers& answers) {
        if (!catalog.AddRecorded(name, type, answers)) {
            error = "the object \"" + name + "\" (" + type + ") cannot be served: a repeated name or one holding \"";
            return false;
        }
        return true;
    };
    // When the recording kept the server's full list, it wins, so objects that were never recorded
    // are still served.
    if (!manifest.serverObjects.empty()) {
        for (const auto& object : manifest.serverObjects) {
            if (!add(object.name, object.typeName, object.answers)) {
                return false;
            }
        }
        return true;
    }
    for (const auto& object : manifest.objects) {
        if (!add(object.name, object.type->typeName, object.answers)) {
            return false;
        }
    }
    return true;
}

bool Check(const ReplayOptions& replay, std::string& error) {
    // `!(x > 0)` also rejects NaN, which fails every comparison.
    if (!(replay.speed > 0.0) || !std::isfinite(replay.speed)) {
        error = "the speed must be a positive number";
        return false;
    }
    if (!(replay.startSeconds >= 0.0) || !std::isfinite(replay.startSeconds)) {
        error = "the start must be 0 or more seconds";
        return false;
    }
    return true;
}

}  // namespace

bool PrepareReplay(const ReplayOptions& replay, SimulatorOptions& options, std::string& error,
                   std::vector<std::string>& warnings) {
    if (!Check(replay, error)) {
        return false;
    }
    auto plan = std::make_shared<ReplayPlan>();
    plan->options = replay;
    if (!plan->reader.Open(replay.folder, error)) {
        return false;
    }
    const recording::Manifest& manifest = plan->reader.GetManifest();
    ObjectCatalog catalog;
    if (!BuildCatalog(manifest, catalog, error)) {
        error = replay.folder + ": " + error;
        return false;
    }
    bool anyRecord = false;
    uint64_t shortestStep = UINT64_MAX;
    for (const auto& object : manifest.objects) {
        const int position = catalog.Find(object.name);
        // The catalog entry must match by type pointer as well as by name.
        if (position < 0 || catalog.Objects()[static_cast<size_t>(position)].type != object.type) {
            error = replay.folder + ": the recorded object \"" + object.name + "\" is not in the object list";
            return false;
        }
        plan->catalogIndex.push_back(static_cast<size_t>(position));
        // An object without records still gets its catalogIndex entry, so indices stay aligned
        // with manifest.objects, but it takes no part in the span.
        if (object.records == 0 || !object.firstTimestamp || !object.lastTimestamp) {
            continue;
        }
        // The first object with records sets both ends; later ones only widen them.
        plan->firstTimestamp = anyRecord ? std::min(plan->firstTimestamp, *object.firstTimestamp) : *object.firstTimestamp;
        plan->lastTimestamp = anyRecord ? std::max(plan->lastTimestamp, *object.lastTimestamp) : *object.lastTimestamp;
        anyRecord = true;
        if (object.records > 1 && *object.lastTimestamp > *object.firstTimestamp) {
            // This is the mean interval: 1001 records from 0 to 1,000,000 µs give 1000 µs.
            shortestStep = std::min(shortestStep, (*object.lastTimestamp - *object.firstTimestamp) / (object.records - 1));
        }
    }
    // With no usable interval, the step falls back to 1 µs.
    plan->shortestStep = std::max<uint64_t>(1, shortestStep == UINT64_MAX ? 1 : shortestStep);
    const double span = static_cast<double>(plan->lastTimestamp - plan->firstTimestamp) / 1e6;
    // With no records the span is 0, so any positive start is refused.
    if (replay.startSeconds > 0 && replay.startSeconds > span) {
        error = "--start " + std::to_string(replay.startSeconds) + " is past the end of " + replay.folder + " (" +
                std::to_string(span) + " s of records)";
        return false;
    }
    warnings = plan->reader.Warnings();
    options.catalog = std::move(catalog);
    options.applicationName = manifest.application;
    options.replay = std::move(plan);
    return true;
}

}  // namespace sim
