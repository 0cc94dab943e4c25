// The XML facade over pugixml. Every handle shares ownership of its document, so a node
// stays valid after the handle it came from is gone. A selected node may be an attribute
// (XPath "@Code"), which pugixml keeps apart from element nodes: xpath_node holds either.
//
// The Windows DOM, not pugixml, sets what callers see. It drops text nodes that hold only
// white space (outside xml:space="preserve"), yet remembers them as one separating space in
// an element's text, and trims white space at both ends of that text. pugixml keeps such
// nodes here (parse_ws_pcdata) so the text can be built the same way; selections skip them.

#include "platform/xml.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/xml_guard.h"

namespace okapa::platform {

using Document = std::shared_ptr<const pugi::xml_document>;

struct XmlNode::Impl {
  Document doc;
  pugi::xpath_node node;
  // The attributes of an element that has many, in an open-addressed table by name hash
  // made at its first lookup, so that readers of every field of a result record (dozens of
  // attributes) find each without a scan. Names are unique: ParseXml refuses repeats. Copies
  // of a node share this, and may be read on several threads: the table is made once.
  mutable std::vector<std::pair<size_t, pugi::xml_attribute>> by_name;
  mutable std::once_flag indexed;
};

struct XmlNodeList::Impl {
  Document doc;
  std::vector<pugi::xpath_node> nodes;
};

namespace {

// Fragment parsing keeps text that stands outside the document element, so such text can
// be refused as the DOM does instead of being dropped silently. Comments and processing
// instructions stay in the tree, as in the DOM, so a serialised node keeps them.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_fragment |
                                   pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi;

// pugixml's own status codes are small; failures found after parsing get numbers of ours.
constexpr uint32_t kNoDocumentElement = 0x1000;

XmlNode Wrap(const Document& doc, const pugi::xpath_node& node) {
  if (!node) return XmlNode();
  auto impl = std::make_shared<XmlNode::Impl>();
  impl->doc = doc;
  impl->node = node;
  return XmlNode(std::move(impl));
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsAllSpace(const char* text) {
  for (; *text != '\0'; ++text) {
    if (!IsXmlSpace(*text)) return false;
  }
  return true;
}

// Whether xml:space="preserve" is in force at node (the nearest declaration wins).
bool IsPreserved(pugi::xml_node node) {
  for (; node; node = node.parent()) {
    if (pugi::xml_attribute space = node.attribute("xml:space")) {
      return std::strcmp(space.value(), "preserve") == 0;
    }
  }
  return false;
}

// A text node that holds only white space and that the DOM therefore does not show.
bool IsHiddenSpace(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata && IsAllSpace(node.value()) && !IsPreserved(node);
}

bool IsHiddenSpace(const pugi::xpath_node& node) {
  return !node.attribute() && IsHiddenSpace(node.node());
}

// The one element at the top of the document, or a null node when the top level holds no
// element, more than one, or stray text.
pugi::xml_node SoleDocumentElement(const pugi::xml_document& doc) {
  pugi::xml_node element;
  for (pugi::xml_node child : doc.children()) {
    switch (child.type()) {
      case pugi::node_element:
        if (element) return pugi::xml_node();
        element = child;
        break;
      case pugi::node_pcdata:
        if (!IsAllSpace(child.value())) return pugi::xml_node();
        break;
      case pugi::node_cdata:
        return pugi::xml_node();
      default:
        break;
    }
  }
  return element;
}

// An attribute name's hash, for the duplicate check.
size_t NameHash(const char* name) {
  size_t hash = 2166136261u;
  for (; *name != '\0'; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
  return hash;
}

// Elements with more attributes than this find them through a table of their names.
constexpr size_t kPairwiseAttributes = 8;
// Builds a node's text the way the DOM does: the text and CDATA pieces in document order;
// a hidden white-space node between two pieces becomes one space; white space is trimmed at
// the start and end of the whole, where the piece there is plain text in a scope that does
// not preserve white space (CDATA keeps its edges).
//
// A document from the network may nest elements many thousands deep: the walk keeps its own
// stack instead of the call stack, and carries the xml:space scope down with it so no piece
// costs a walk up to the root.
class DomText {
 public:
  // piece: a text or CDATA node; preserved: whether xml:space="preserve" is in force there.
  void Add(pugi::xml_node piece, bool preserved) {
    const bool plain = piece.type() == pugi::node_pcdata && !preserved;
    const char* value = piece.value();
    if (plain && IsAllSpace(value)) {  // hidden by the DOM
      pending_space_ = !text_.empty();
      return;
    }
    if (text_.empty() && plain) {
      while (IsXmlSpace(*value)) ++value;
    }
    if (*value == '\0') return;
    if (pending_space_) text_ += ' ';
    pending_space_ = false;
    text_ += value;
    last_is_plain_ = plain;
  }

  void AddDescendants(pugi::xml_node node) {
    // scopes.back(): whether white space is preserved in the children of the element whose
    // children are being walked.
    std::vector<bool> scopes{IsPreserved(node)};
    pugi::xml_node current = node.first_child();
    while (current) {
      if (current.type() == pugi::node_element && current.first_child()) {
        scopes.push_back(ScopeOf(current, scopes.back()));
        current = current.first_child();
        continue;
      }
      if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) {
        Add(current, scopes.back());
      }
      while (!current.next_sibling()) {
        current = current.parent();
        scopes.pop_back();
        if (current == node) return;
      }
      current = current.next_sibling();
    }
  }

  std::string Finish() {
    if (last_is_plain_) {
      while (!text_.empty() && IsXmlSpace(text_.back())) text_.pop_back();
    }
    return std::move(text_);
  }

 private:
  // The scope inside element: its own xml:space declaration, else the one around it.
  static bool ScopeOf(pugi::xml_node element, bool around) {
    pugi::xml_attribute space = element.attribute("xml:space");
    return space ? std::strcmp(space.value(), "preserve") == 0 : around;
  }

  std::string text_;
  bool pending_space_ = false;
  bool last_is_plain_ = false;
};

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

std::string EscapeAttributeValue(const char* value) {
  std::string out;
  for (const char* p = value; *p != '\0'; ++p) {
    switch (*p) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += *p;
    }
  }
  return out;
}

// Every node the expression selects, in document order, without hidden white space.
// Throws pugi::xpath_exception for an expression that does not select nodes.
std::vector<pugi::xpath_node> SelectVisible(const pugi::xpath_query& query,
                                            const pugi::xpath_node& context) {
  pugi::xpath_node_set set = query.evaluate_node_set(context);
  set.sort();
  std::vector<pugi::xpath_node> nodes;
  nodes.reserve(set.size());
  for (const pugi::xpath_node& node : set) {
    if (!IsHiddenSpace(node)) nodes.push_back(node);
  }
  return nodes;
}

// The compiled form of an expression. Readers use a fixed set of expressions for every
// element of a document, so each thread keeps the ones it compiled; compiling costs far more
// than evaluating. Throws pugi::xpath_exception for an expression that does not compile.
const pugi::xpath_query& CompiledQuery(const std::string& xpath) {
  // Far more than the expressions the library and the simulator use; a thread that runs
  // past it (expressions built from data) starts afresh rather than growing without bound.
  constexpr size_t kKept = 256;
  thread_local std::unordered_map<std::string, std::unique_ptr<pugi::xpath_query>> kept;
  auto found = kept.find(xpath);
  if (found != kept.end()) return *found->second;
  auto query = std::make_unique<pugi::xpath_query>(xpath.c_str());
  if (kept.size() == kKept) kept.clear();
  return *kept.emplace(xpath, std::move(query)).first->second;
}

// The element's attribute called name, through the hash table once the element has more
// attributes than a scan handles cheaply.
pugi::xml_attribute FindAttribute(const XmlNode::Impl& impl, const char* name) {
  pugi::xml_node element = impl.node.node();
  auto& table = impl.by_name;
  std::call_once(impl.indexed, [&] {
    size_t count = 0;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) ++count;
    if (count > kPairwiseAttributes) {
      size_t size = 16;
      while (size < count * 2) size *= 2;
      table.resize(size);
      for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        const size_t hash = NameHash(a.name());
        size_t slot = hash & (size - 1);
        while (table[slot].second) slot = (slot + 1) & (size - 1);
        table[slot] = {hash, a};
      }
    }
  });
  if (table.empty()) return element.attribute(name);
  const size_t hash = NameHash(name);
  for (size_t slot = hash & (table.size() - 1); table[slot].second;
       slot = (slot + 1) & (table.size() - 1)) {
    if (table[slot].first == hash && std::strcmp(table[slot].second.name(), name) == 0) {
      return table[slot].second;
    }
  }
  return pugi::xml_attribute();
}

// The text of an element as most elements hold it: nothing, or one text without white space
// at its edges, which every rule of DomText leaves as it is. False for anything else.
bool ReadPlainText(pugi::xml_node element, std::string* text) {
  const pugi::xml_node only = element.first_child();
  if (!only) {
    text->clear();
    return true;
  }
  if (only.next_sibling() || only.type() != pugi::node_pcdata) return false;
  const char* value = only.value();
  const size_t length = std::strlen(value);
  if (length == 0 || IsXmlSpace(value[0]) || IsXmlSpace(value[length - 1])) return false;
  text->assign(value, length);
  return true;
}

}  // namespace

Status ParseXml(const std::string& text, XmlNode* root) {
  if (text.empty()) return Status::Fail(pugi::status_no_document_element, "empty text");
  // pugixml skips a DTD without reading it, keeps an unknown reference as text and keeps a
  // repeated attribute, where the Windows DOM would act on the first two and refuse the
  // third: the shared check refuses such texts.
  Status guard = CheckXmlText(text.data(), text.size(), AttributeRepeats::kRefused);
  if (!guard.ok()) return guard;
  auto doc = std::make_shared<pugi::xml_document>();
  // The text is already in the process code page (UTF-8 here): a declared encoding is
  // ignored, as it is when a DOM loads from a string.
  pugi::xml_parse_result result =
      doc->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!result) return Status::Fail(result.status, result.description());
  pugi::xml_node element = SoleDocumentElement(*doc);
  if (!element) return Status::Fail(kNoDocumentElement, "no single document element");
  *root = Wrap(doc, pugi::xpath_node(element));
  return Status::Ok();
}

bool XmlNode::IsElement() const {
  return impl_ != nullptr && !impl_->node.attribute() &&
         impl_->node.node().type() == pugi::node_element;
}

std::string XmlNode::Name() const { return IsElement() ? impl_->node.node().name() : ""; }

XmlNode XmlNode::SelectSingle(const std::string& xpath) const {
  if (impl_ == nullptr || xpath.empty()) return XmlNode();
  try {
    const pugi::xpath_query& query = CompiledQuery(xpath);
    // The first match alone is cheap; only a hidden one needs the whole set.
    pugi::xpath_node first = query.evaluate_node(impl_->node);
    if (!IsHiddenSpace(first)) return Wrap(impl_->doc, first);
    std::vector<pugi::xpath_node> nodes = SelectVisible(query, impl_->node);
    return nodes.empty() ? XmlNode() : Wrap(impl_->doc, nodes.front());
  } catch (const pugi::xpath_exception&) {
    return XmlNode();  // not an expression, or not one that selects nodes
  }
}

XmlNodeList XmlNode::SelectAll(const std::string& xpath) const {
  if (impl_ == nullptr || xpath.empty()) return XmlNodeList();
  try {
    const pugi::xpath_query& query = CompiledQuery(xpath);
    auto impl = std::make_shared<XmlNodeList::Impl>();
    impl->nodes = SelectVisible(query, impl_->node);
    if (impl->nodes.empty()) return XmlNodeList();
    impl->doc = impl_->doc;
    return XmlNodeList(std::move(impl));
  } catch (const pugi::xpath_exception&) {
    return XmlNodeList();
  }
}

bool XmlNode::GetAttribute(const std::string& name, std::string* value) const {
  if (!IsElement()) return false;
  pugi::xml_attribute attr = FindAttribute(*impl_, name.c_str());
  if (!attr) return false;
  *value = attr.value();
  return true;
}

void XmlNode::ForEachAttribute(
    const std::function<void(std::string_view name, std::string_view value)>& visit) const {
  if (!IsElement()) return;
  for (pugi::xml_attribute a = impl_->node.node().first_attribute(); a; a = a.next_attribute()) {
    visit(a.name(), a.value());
  }
}

bool XmlNode::GetText(std::string* text) const {
  if (impl_ == nullptr) return false;
  if (pugi::xml_attribute attr = impl_->node.attribute()) {
    *text = attr.value();
    return true;
  }
  pugi::xml_node node = impl_->node.node();
  if (node.type() == pugi::node_element && ReadPlainText(node, text)) return true;
  DomText dom_text;
  switch (node.type()) {
    case pugi::node_element:
    case pugi::node_document:
      dom_text.AddDescendants(node);
      break;
    case pugi::node_pcdata:
    case pugi::node_cdata:
      dom_text.Add(node, IsPreserved(node));
      break;
    default:  // comments and processing instructions
      *text = node.value();
      return true;
  }
  *text = dom_text.Finish();
  return true;
}

std::string XmlNode::GetXml() const {
  if (impl_ == nullptr) return std::string();
  if (pugi::xml_attribute attr = impl_->node.attribute()) {
    return std::string(attr.name()) + "=\"" + EscapeAttributeValue(attr.value()) + "\"";
  }
  StringWriter writer;
  impl_->node.node().print(writer, "", pugi::format_raw | pugi::format_no_declaration,
                           pugi::encoding_utf8);
  return writer.text;
}

std::size_t XmlNodeList::Length() const { return impl_ == nullptr ? 0 : impl_->nodes.size(); }

XmlNode XmlNodeList::Item(std::size_t index) const {
  if (index >= Length()) return XmlNode();
  return Wrap(impl_->doc, impl_->nodes[index]);
}

}  // namespace okapa::platform
