// The YAML predicate-file loader.
#include "trading/ifthen_yaml.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <regex>
#include <unordered_map>
#include <variant>

#include <yaml-cpp/yaml.h>

#include "trading/ascii_case.hpp"
#include "trading/ifthen_errors.hpp"

namespace kx::trading {

namespace {

const char* const kPredicatesMap =
    "Predicates must exist and must be a map of names to predicates!";
// The leading control character keeps an empty value apart from a quoted "null", whose key is the
// plain word.
const char* const kNullKey = "\x01null";  // how an empty value takes part in dependencies

enum class Kind { Null, Bool, Number, Text, Seq, Map };

// The kind of a node under the YAML 1.2 core schema: quoted scalars are texts,
// plain ones may be empty, truth values or numbers. Tags that would build
// anything but plain data are refused.
Kind kindOf(const YAML::Node& n) {
    const std::string& tag = n.Tag();
    static const std::string core = "tag:yaml.org,2002:";
    // yaml-cpp gives plain scalars the tag "?" and quoted ones "!", so neither counts as a tag
    // written in the document.
    if (!tag.empty() && tag != "?" && tag != "!") {
        static const char* known[] = {"str", "int", "float", "bool", "null", "seq", "map"};
        bool ok = tag.rfind(core, 0) == 0 &&
                  std::any_of(std::begin(known), std::end(known),
                              [&](const char* k) { return tag.substr(core.size()) == k; });
        if (!ok)
            throw IfThenYamlError("could not determine a constructor for the tag '" + tag + "'");
        // An explicit str tag wins over the look of the scalar: with it, 5 is a text. The other
        // accepted tags force nothing, and the checks below decide.
        if (tag == core + "str") return Kind::Text;
    }
    if (n.IsSequence()) return Kind::Seq;
    if (n.IsMap()) return Kind::Map;
    if (n.IsNull()) return Kind::Null;
    // This must come before the tests on the scalar's text, or a quoted "5" or "true" would turn
    // into a number or a truth value.
    if (tag == "!") return Kind::Text;
    const std::string& s = n.Scalar();
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Kind::Null;
    // The patterns must match the whole scalar. Words such as yes and on are no truth values here
    // and stay texts, as do 5% and 1_000. Being static, the patterns are built only once.
    static const std::regex boolRe("true|True|TRUE|false|False|FALSE");
    static const std::regex numberRe(
        "[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|"
        "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|"
        "[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
    if (std::regex_match(s, boolRe)) return Kind::Bool;
    if (std::regex_match(s, numberRe)) return Kind::Number;
    return Kind::Text;
}

bool isScalar(Kind k) {
    return k != Kind::Seq && k != Kind::Map;
}

// The key a scalar value is known by among names and dependencies.
std::string keyOf(const YAML::Node& n) {
    // The key is the scalar as written, so 1 and "1" share a key while 1 and 1.0 do not.
    Kind k = kindOf(n);
    if (!isScalar(k)) throw IfThenTypeError("unhashable value: a sequence or a map");
    return k == Kind::Null ? kNullKey : n.Scalar();
}

// A value as the messages show it.
std::string repr(const YAML::Node& n) {
    switch (kindOf(n)) {
        case Kind::Null:
            return "None";
        case Kind::Bool:
            return lowerAscii(n.Scalar()[0]) == 't' ? "True" : "False";
        case Kind::Number:
            return n.Scalar();
        case Kind::Text:
            return "'" + n.Scalar() + "'";
        case Kind::Seq: {
            std::string out;
            for (const auto& e : n) out += (out.empty() ? "" : ", ") + repr(e);
            return "[" + out + "]";
        }
        case Kind::Map: {
            std::string out;
            for (const auto& kv : n)
                out += (out.empty() ? "" : ", ") + repr(kv.first) + ": " + repr(kv.second);
            return "{" + out + "}";
        }
    }
    return "";
}

// A map's entries in written order; a key written twice keeps its first place
// and takes its last value.
using Entries = std::vector<std::pair<std::string, std::pair<YAML::Node, YAML::Node>>>;
Entries entriesOf(const YAML::Node& map) {
    Entries out;
    std::unordered_map<std::string, size_t> at;
    for (const auto& kv : map) {
        // keyOf throws for a sequence or a map used as a key, so such a key goes by its printed
        // form; in a predicate body load refuses it later.
        std::string key = isScalar(kindOf(kv.first)) ? keyOf(kv.first) : repr(kv.first);
        // The size of out is the index a new entry will get. For a repeated key emplace changes
        // nothing and answers the first index.
        auto [it, fresh] = at.emplace(key, out.size());
        if (fresh) {
            out.emplace_back(key, std::make_pair(kv.first, kv.second));
        } else {
            out[it->second].second.second = kv.second;
        }
    }
    return out;
}

YAML::Node readDocument(std::string_view text) {
    try {
        std::vector<YAML::Node> docs = YAML::LoadAll(std::string(text));
        if (docs.size() > 1)
            throw IfThenYamlError("expected a single document in the stream, but found another");
        // An empty text has no documents and gives a null node, which predicateDocument then
        // refuses.
        return docs.empty() ? YAML::Node() : docs.front();
    } catch (const YAML::Exception& e) {
        // The reader's own exceptions are turned into one error type, so callers need not know
        // yaml-cpp.
        throw IfThenYamlError(e.what());
    }
}

// The document of a predicate file: one YAML document whose "predicates" is a map.
YAML::Node predicateDocument(std::string_view text) {
    YAML::Node doc = readDocument(text);
    // The map test comes first because yaml-cpp throws its own exception when a scalar is
    // subscripted.
    if (!doc.IsMap() || !doc["predicates"] || !doc["predicates"].IsMap())
        throw IfThenAssertion(kPredicatesMap);
    return doc;
}

// A waiting entry of a tree: an id resolved at creation, or a name resolved
// once every entry exists.
using Waiting = std::variant<PredicateId, std::string>;

}  // namespace

// Works in passes because entries refer to each other by name. The first collects the bodies and
// what each one needs, and dependencyOrder arranges them. The second creates the entries, with
// idOf finding only those already made. A single waiting name is left for a third pass, when the
// ids of all entries are known, and the start names come last. For a bracket with active entry and
// waiting exits, entry must exist before the bracket is created, while exits may follow later.
IfThenLoadResult IfThenConfigLoader::load(std::string_view yamltext, bool activateStart) {
    YAML::Node doc = predicateDocument(yamltext);

    // Names and bodies; a body depends on every value but those of "waiting".
    Entries predicates = entriesOf(doc["predicates"]);
    std::unordered_map<std::string, YAML::Node> bodies;
    DependencyMap keyToChildren;
    for (const auto& [name, kv] : predicates) {
        const YAML::Node& body = kv.second;
        if (kindOf(body) != Kind::Map)
            throw IfThenTypeError("The body of '" + name + "' must be a map, got: " + repr(body));
        bodies[name] = body;
        std::vector<std::string> children;
        UniqueNames unique(children);
        bool any = false;
        for (const auto& [key, entry] : entriesOf(body)) {
            // Left out of the dependencies, single waiting names let two trees wait for each
            // other, or a tree for itself, without making a cycle.
            if (key == "waiting") continue;
            any = true;
            const YAML::Node& value = entry.second;
            Kind k = kindOf(value);
            if (k == Kind::Seq) {
                for (const auto& e : value) unique.add(keyOf(e));
            } else if (k == Kind::Map) {
                for (const auto& e : value) unique.add(keyOf(e.first));
            } else {
                // For an "if" body this is the whole predicate text. It normally names no entry,
                // and the creation loop passes over it.
                unique.add(keyOf(value));
            }
        }
        // A body that is empty or holds nothing but "waiting" adds no line here, so its name gets
        // into the order only through another body that needs it.
        if (any) keyToChildren.emplace_back(name, std::move(children));
    }
    std::vector<std::string> order = dependencyOrder(keyToChildren);

    IfThenRuntime& rt = *ifthenRuntime;
    std::map<std::string, PredicateId> nameToIdMapper;
    auto idOf = [&](const std::string& name) {
        auto found = nameToIdMapper.find(name);
        // Reached for a name that is unknown, has an empty body or is not created yet. The marker
        // for an empty value is shown as None.
        if (found == nameToIdMapper.end()) throw IfThenKeyError(name == kNullKey ? "None" : name);
        return found->second;
    };
    std::map<PredicateId, std::vector<Waiting>> treeWaiting;

    auto processMapToPredicate = [&](const std::string& /*ruleName*/,
                                     const YAML::Node& body) -> PredicateId {
        std::optional<PredicateId> currentlyActive;
        std::vector<Waiting> currentlyWaiting;
        std::vector<PredicateId> currentlyPeers;
        for (const auto& [written, entry] : entriesOf(body)) {
            if (kindOf(entry.first) != Kind::Text)
                throw IfThenTypeError("A predicate body key must be text, got: " +
                                      repr(entry.first));
            // entriesOf merges only keys of the same spelling, so "active" and "Active" can both
            // arrive here; the assertions below catch such doubles.
            std::string key = written;
            lowerInPlace(key);
            const YAML::Node& value = entry.second;
            if (key == "if") {
                if (currentlyActive || !currentlyWaiting.empty() || !currentlyPeers.empty())
                    throw IfThenAssertion();
                if (kindOf(value) != Kind::Text)
                    throw IfThenTypeError("A predicate must be text, got: " + repr(value));
                // An "if" ends the body at once, so keys written after it are not looked at.
                return rt.parse(value.Scalar());
            } else if (key == "active") {
                if (currentlyActive) throw IfThenAssertion();
                currentlyActive = idOf(keyOf(value));
            } else if (key == "waiting") {
                if (!currentlyWaiting.empty()) throw IfThenAssertion();
                Kind k = kindOf(value);
                if (k == Kind::Text) {
                    // A single name is kept as text, since its entry may not exist yet. Names in a
                    // list are looked up at once and must already be created.
                    currentlyWaiting.emplace_back(value.Scalar());
                } else if (k == Kind::Seq) {
                    for (const auto& e : value)
                        if (kindOf(e) == Kind::Text)
                            currentlyWaiting.emplace_back(idOf(e.Scalar()));
                } else {
                    throw IfThenAssertion("Why did you give us bodybody=" + repr(value) + " here?");
                }
            } else if (key == "peers") {
                if (currentlyActive || !currentlyWaiting.empty()) throw IfThenAssertion();
                if (kindOf(value) != Kind::Seq) throw IfThenAssertion();
                for (const auto& e : value) currentlyPeers.push_back(idOf(keyOf(e)));
            }
        }
        if (currentlyActive && !currentlyWaiting.empty()) {
            // The tree is created with nothing to wait for, because its own id has to exist before
            // a waiting name can stand for the tree itself.
            PredicateId tree = rt.tree(*currentlyActive, {}).value();
            std::set<PredicateId> known;
            for (const auto& w : currentlyWaiting)
                if (auto* id = std::get_if<PredicateId>(&w)) known.insert(*id);
            // Ids known by now go in at once; a single name follows in the third pass. The list is
            // moved away only after known has been built from it.
            std::dynamic_pointer_cast<IfThenTree>(rt[tree])->waiting = known;
            treeWaiting[tree] = std::move(currentlyWaiting);
            return tree;
        }
        if (!currentlyPeers.empty()) {
            if (auto group = rt.peers(currentlyPeers)) return *group;
        }
        // Reached by a body that yields nothing, such as "active" without "waiting", an empty list
        // of peers, or unknown keys alone.
        throw IfThenValueError("Failed to process successfully?");
    };

    IfThenLoadResult result;
    std::vector<PredicateId> checkWaiting;
    for (const auto& value : order) {
        auto body = bodies.find(value);
        // The order also holds predicate texts and names without a body. They are skipped here,
        // and a missing name shows up when idOf is asked for it.
        if (body == bodies.end() || body->second.size() == 0) continue;
        PredicateId pid = processMapToPredicate(value, body->second);
        checkWaiting.push_back(pid);
        nameToIdMapper[value] = pid;
        ++result.created;
    }

    // Waiting names resolve now that every entry exists; one this load never
    // created gets an id that no wrapper has, so activating it fails when the
    // tree fires.
    for (PredicateId pid : checkWaiting) {
        auto pending = treeWaiting.find(pid);
        if (pending == treeWaiting.end()) continue;
        std::set<PredicateId> waiting;
        for (const auto& w : pending->second) {
            if (auto* id = std::get_if<PredicateId>(&w)) {
                waiting.insert(*id);
            } else if (std::get<std::string>(w) == kSelfMarker) {
                // The marker stands for the tree itself, whose id is known only after its
                // creation.
                waiting.insert(pid);
            } else if (auto named = nameToIdMapper.find(std::get<std::string>(w));
                       named != nameToIdMapper.end()) {
                waiting.insert(named->second);
            } else {
                waiting.insert(reservePredicateId());
            }
        }
        // Replaces the provisional set. The cast relies on treeWaiting holding only ids that came
        // from rt.tree.
        std::dynamic_pointer_cast<IfThenTree>(rt[pid])->waiting = std::move(waiting);
    }

    YAML::Node start = doc["start"];
    // An absent start counts as null. Null, an empty text, an empty list and an empty map all mean
    // that nothing is to be started.
    Kind startKind = start ? kindOf(start) : Kind::Null;
    bool startEmpty = startKind == Kind::Null ||
                      (startKind == Kind::Text && start.Scalar().empty()) ||
                      ((startKind == Kind::Seq || startKind == Kind::Map) && start.size() == 0);
    if (!startEmpty) {
        // A single name must be written as a list too: "start: bracket" fails here.
        if (startKind != Kind::Seq) throw IfThenAssertion();
        std::vector<std::string> names;
        UniqueNames unique(names);
        for (const auto& e : start) unique.add(keyOf(e));
        // Every start name resolves before any is activated, so a bad name
        // leaves nothing running.
        for (const auto& name : names) result.startIds.insert(idOf(name));
        if (activateStart)
            for (PredicateId pid : result.startIds) rt.activate(pid);
    }
    // Only entries made by this load are listed; ids reserved for unknown waiting names are not
    // among them.
    for (const auto& [name, pid] : nameToIdMapper) result.allIds.insert(pid);
    result.createdIds = result.allIds;
    return result;
}

// Bodies, names and the start list are not examined, so a text that passes can still fail in load.
void IfThenConfigLoader::checkText(std::string_view yamltext) {
    predicateDocument(yamltext);
}

// The ids are taken in ascending order, and a throw leaves the earlier ones active.
void IfThenConfigLoader::activate(const std::set<PredicateId>& pids) {
    for (PredicateId pid : pids) ifthenRuntime->activate(pid);
}

}  // namespace kx::trading
