/*
 * Settings live in a small XML file that is read afresh on each readSetting and written whole on
 * each saveSetting; the object itself keeps only the path. Reading matches elements by local name
 * and namespace, so a file using prefixes or a default namespace works as well as the plain one
 * written here. A missing or unparsable file gives fallback values instead of an error.
 */
#include "ivracore/classes/SettingManager.h"

#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "platform/Files.h"

namespace ivracore {
namespace {

// "a:language" gives "a", and a name without a colon gives an empty view. The view points into the
// argument's characters, so those must stay alive.
std::string_view prefixOf(std::string_view qualified) {
    auto colon = qualified.find(':');
    return colon == std::string_view::npos ? std::string_view{} : qualified.substr(0, colon);
}

std::string_view localNameOf(std::string_view qualified) {
    auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The namespace URI of an element: the nearest declaration of its prefix
// (or of the default namespace) on the element or one of its ancestors.
std::string namespaceOf(pugi::xml_node element) {
    std::string_view prefix = prefixOf(element.name());
    // Prefix "a" is looked up as "xmlns:a", no prefix as "xmlns".
    std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // Walking upwards and returning at the first match lets an inner declaration override an outer
    // one. The loop ends at the document node, which is not an element.
    for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent()) {
        if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
    }
    return {};
}

// The first child element of root with the local name, in root's namespace.
pugi::xml_node childInRootNamespace(pugi::xml_node root, const std::string& rootNamespace, std::string_view name) {
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        // Prefixes themselves are not compared: a child with another prefix matches if it resolves
        // to the same URI as the root.
        if (localNameOf(c.name()) == name && namespaceOf(c) == rootNamespace) return c;
    }
    return {};
}

// Each input character is handled once, so the ampersands it adds are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c".
std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += ch;
        }
    }
    return out;
}

// Must write exactly "true" for a set flag, since readSetting compares with that text.
const char* boolText(bool v) { return v ? "true" : "false"; }

}  // namespace

SettingManager::SettingManager(std::filesystem::path GLOBAL_SETTING_FILE) : file_(std::move(GLOBAL_SETTING_FILE)) {
    // Writes a file with the model's default values only when none exists; an existing file is
    // kept, even one that cannot be parsed.
    if (!platform::files::exists(file_)) saveSetting(GlobalSettingModel{});
}

GlobalSettingModel SettingManager::readSetting() const {
    // Every early return below hands back these values: all flags false and an empty language.
    GlobalSettingModel setting(false, false, "", false);
    std::optional<std::string> text = platform::files::readFile(file_);
    if (!text) return setting;

    pugi::xml_document doc;
    if (!doc.load_buffer(text->data(), text->size(), pugi::parse_default, pugi::encoding_utf8)) return setting;
    pugi::xml_node root = doc.document_element();
    if (!root) return setting;

    const std::string rootNamespace = namespaceOf(root);
    auto textOf = [&](std::string_view name) -> std::string {
        pugi::xml_node element = childInRootNamespace(root, rootNamespace, name);
        return element ? element.text().get() : "";
    };
    // The comparison is exact, so "TRUE", "1", text with surrounding spaces and a missing element
    // all read as false.
    setting.video_auto_play = textOf("video_auto_play") == "true";
    setting.video_sound = textOf("video_sound") == "true";
    setting.language = textOf("language");
    setting.school_mode = textOf("school_mode") == "true";
    return setting;
}

void SettingManager::saveSetting(const GlobalSettingModel& setting) const {
    std::string xml = "<setting>\n";
    xml += std::string("  <video_auto_play>") + boolText(setting.video_auto_play) + "</video_auto_play>\n";
    xml += std::string("  <video_sound>") + boolText(setting.video_sound) + "</video_sound>\n";
    // Language is the only free text here, so it alone needs escaping; a raw "<" or "&" could make
    // the file unreadable on the next load.
    xml += "  <language>" + escapeText(setting.language) + "</language>\n";
    xml += std::string("  <school_mode>") + boolText(setting.school_mode) + "</school_mode>\n";
    xml += "</setting>\n";
    platform::files::writeFileAtomic(file_, xml);
}

}  // namespace ivracore
