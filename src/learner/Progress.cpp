/*
 * Turns progress records into JSON objects whose "kind" member tells the reader which other
 * members to expect. toJson takes that text from progressKindName and then adds just the fields
 * that belong to the kind, so unrelated defaults in the record are not sent.
 */
#include "learner/Progress.h"

namespace learner {

const char* progressKindName(Progress::Kind kind) {
    switch (kind) {
    case Progress::Kind::Waiting: return "waiting";
    case Progress::Kind::Phase: return "phase";
    case Progress::Kind::Step: return "step";
    case Progress::Kind::Item: return "item";
    case Progress::Kind::File: return "file";
    case Progress::Kind::Arrived: return "arrived";
    case Progress::Kind::Note: return "note";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler can warn when a new kind is left out.
    return "note";
}

nlohmann::json toJson(const Progress& p) {
    nlohmann::json doc = {{"kind", progressKindName(p.kind)}};
    switch (p.kind) {
    case Progress::Kind::Waiting:
    case Progress::Kind::Note: doc["message"] = p.message; break;
    case Progress::Kind::Phase:
    case Progress::Kind::Step:
        doc["phase"] = p.phase;
        doc["done"] = p.done;
        doc["total"] = p.total;
        // Name is added for Step alone; a name set on a Phase record is dropped.
        if (p.kind == Progress::Kind::Step) doc["name"] = p.name;
        break;
    case Progress::Kind::Item:
        doc.update({{"id", p.id}, {"name", p.name}, {"bytes", p.bytes}, {"index", p.index}, {"count", p.count},
                    {"message", p.message}});
        break;
    case Progress::Kind::File:
        doc.update({{"index", p.index}, {"count", p.count}, {"name", p.name}, {"item", p.item},
                    {"fraction", p.fraction}, {"overall", p.overall}, {"received", p.received},
                    {"announced", p.announced}, {"speed", p.speed}, {"remaining", p.remaining}});
        break;
    case Progress::Kind::Arrived:
        doc.update({{"index", p.index}, {"count", p.count}, {"name", p.name}, {"item", p.item}, {"bytes", p.bytes},
                    {"overall", p.overall}});
        break;
    }
    return doc;
}

}  // namespace learner
