// The XML facade over the MSXML 3.0 DOM. Nodes are counted references to DOM nodes; the
// DOM keeps a document alive while any of its nodes is referenced.

#include <windows.h>

#include <cstring>
// After windows.h, which it needs.
#include <msxml2.h>

#include <new>
#include <string>

#include "platform/win32/com_holders.h"
#include "platform/win32/module_win32.h"
#include "platform/xml.h"
#include "platform/xml_guard.h"

namespace okapa::platform {

struct XmlNode::Impl {
  ComPtr<IXMLDOMNode> node;
};

struct XmlNodeList::Impl {
  ComPtr<IXMLDOMNodeList> list;
  long length = 0;
};

namespace {

// Spelled out here so the backend does not depend on which GUIDs the import libraries carry.
constexpr CLSID kClsidDomDocument30 = {
    0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
constexpr IID kIidXmlDomDocument2 = {
    0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidXmlDomElement = {
    0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidXmlDomNode = {
    0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// In-process server and handler, local and remote server.
constexpr DWORD kAnyServerContext = 0x17;

std::string ToActive(const BStr& text) {
  return WideToActive(text.get(), static_cast<int>(text.Length()));
}

XmlNode Wrap(ComPtr<IXMLDOMNode> node) {
  if (!node) return XmlNode();
  auto impl = std::make_shared<XmlNode::Impl>();
  impl->node = std::move(node);
  return XmlNode(std::move(impl));
}

Status SetXPathSelection(IXMLDOMDocument2* doc) {
  BStr name(L"SelectionLanguage");
  Variant value;
  value.get()->vt = VT_BSTR;
  value.get()->bstrVal = SysAllocString(L"XPath");
  if (value.get()->bstrVal == nullptr) throw std::bad_alloc();
  HRESULT hr = doc->setProperty(name.get(), value.value());
  return FAILED(hr) ? Status::Fail(hr, "setProperty SelectionLanguage") : Status::Ok();
}

// The DOM's own guards, where this DOM has them: a 3.0 DOM before its later service packs
// (and Wine's) refuses or ignores these two properties, which is why every text also passes
// CheckXmlText before loading, and why a refusal here is no failure.
void SetHardeningProperties(IXMLDOMDocument2* doc) {
  BStr prohibit(L"ProhibitDTD");
  Variant yes;
  yes.get()->vt = VT_BOOL;
  yes.get()->boolVal = VARIANT_TRUE;
  doc->setProperty(prohibit.get(), yes.value());
  BStr depth(L"MaxElementDepth");
  Variant bound;
  bound.get()->vt = VT_I4;
  bound.get()->lVal = kMaxXmlElementDepth;
  doc->setProperty(depth.get(), bound.value());
}

Status CreateDocument(ComPtr<IXMLDOMDocument2>* doc) {
  HRESULT hr = CoCreateInstance(kClsidDomDocument30, nullptr, kAnyServerContext,
                                kIidXmlDomDocument2, reinterpret_cast<void**>(doc->Receive()));
  if (FAILED(hr)) return Status::Fail(hr, "CoCreateInstance DOMDocument30");
  hr = (*doc)->put_async(VARIANT_FALSE);
  if (FAILED(hr)) return Status::Fail(hr, "put_async");
  // A 3.0 DOM resolves external entities and DTDs by default: a reply could make it read
  // local files or fetch from elsewhere.
  hr = (*doc)->put_resolveExternals(VARIANT_FALSE);
  if (FAILED(hr)) return Status::Fail(hr, "put_resolveExternals");
  hr = (*doc)->put_validateOnParse(VARIANT_FALSE);
  if (FAILED(hr)) return Status::Fail(hr, "put_validateOnParse");
  SetHardeningProperties(doc->get());
  return Status::Ok();
}

bool IsXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// The text reaches the DOM as UTF-16, so the encoding named in its declaration no longer
// describes it. Some DOMs still act on the name and refuse one they cannot convert from
// ('big5' under Wine), so the pseudo-attribute is taken out; the rest of the declaration
// stays to be checked as written.
std::wstring WithoutDeclaredEncoding(std::wstring text) {
  if (text.compare(0, 5, L"<?xml") != 0 || text.size() < 6 || !IsXmlSpace(text[5])) return text;
  const size_t end = text.find(L"?>");
  const size_t name = text.find(L"encoding", 5);
  if (end == std::wstring::npos || name == std::wstring::npos || name > end) return text;
  size_t begin = name;
  while (begin > 5 && IsXmlSpace(text[begin - 1])) --begin;
  size_t pos = name + 8;
  while (pos < end && IsXmlSpace(text[pos])) ++pos;
  if (pos == end || text[pos] != L'=') return text;
  for (++pos; pos < end && IsXmlSpace(text[pos]);) ++pos;
  if (pos == end || (text[pos] != L'\'' && text[pos] != L'"')) return text;
  const size_t close = text.find(text[pos], pos + 1);
  if (close == std::wstring::npos || close > end) return text;
  text.erase(begin, close + 1 - begin);
  return text;
}

// The DOM's number for why the last load failed, for the log line.
HRESULT ParseErrorCode(IXMLDOMDocument2* doc) {
  ComPtr<IXMLDOMParseError> error;
  long code = 0;
  if (SUCCEEDED(doc->get_parseError(error.Receive())) && error &&
      SUCCEEDED(error->get_errorCode(&code)) && FAILED(code)) {
    return code;
  }
  return E_FAIL;
}

Status LoadText(IXMLDOMDocument2* doc, const std::string& text) {
  const std::wstring decoded = WithoutDeclaredEncoding(ActiveToWide(text));
  Status guard = CheckXmlText(decoded.data(), decoded.size());
  if (!guard.ok()) return guard;
  BStr wide(decoded);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  HRESULT hr = doc->loadXML(wide.get(), &loaded);
  if (FAILED(hr)) return Status::Fail(hr, "loadXML");
  // A malformed text is no failed call: the DOM answers S_FALSE and "not loaded".
  if (loaded != VARIANT_TRUE) return Status::Fail(ParseErrorCode(doc), "loadXML parse");
  return Status::Ok();
}

}  // namespace

Status ParseXml(const std::string& text, XmlNode* root) {
  if (text.empty()) return Status::Fail(E_INVALIDARG, "empty text");
  EnsureComOnThisThread();
  ComPtr<IXMLDOMDocument2> doc;
  Status status = CreateDocument(&doc);
  if (status.ok()) status = LoadText(doc.get(), text);
  if (status.ok()) status = SetXPathSelection(doc.get());
  if (!status.ok()) return status;
  ComPtr<IXMLDOMElement> element;
  HRESULT hr = doc->get_documentElement(element.Receive());
  if (FAILED(hr) || !element) return Status::Fail(FAILED(hr) ? hr : E_FAIL, "documentElement");
  ComPtr<IXMLDOMNode> node;
  hr = element.QueryInto(kIidXmlDomNode, &node);
  if (FAILED(hr)) return Status::Fail(hr, "documentElement node");
  *root = Wrap(std::move(node));
  return Status::Ok();
}

bool XmlNode::IsElement() const {
  if (IsNull()) return false;
  EnsureComOnThisThread();
  DOMNodeType type = NODE_INVALID;
  return SUCCEEDED(impl_->node->get_nodeType(&type)) && type == NODE_ELEMENT;
}

std::string XmlNode::Name() const {
  if (!IsElement()) return std::string();
  BStr name;
  if (FAILED(impl_->node->get_nodeName(name.Receive()))) return std::string();
  return ToActive(name);
}

XmlNode XmlNode::SelectSingle(const std::string& xpath) const {
  if (IsNull() || xpath.empty()) return XmlNode();
  EnsureComOnThisThread();
  BStr query(ActiveToWide(xpath));
  ComPtr<IXMLDOMNode> found;
  if (FAILED(impl_->node->selectSingleNode(query.get(), found.Receive()))) return XmlNode();
  return Wrap(std::move(found));
}

XmlNodeList XmlNode::SelectAll(const std::string& xpath) const {
  if (IsNull() || xpath.empty()) return XmlNodeList();
  EnsureComOnThisThread();
  BStr query(ActiveToWide(xpath));
  auto impl = std::make_shared<XmlNodeList::Impl>();
  if (FAILED(impl_->node->selectNodes(query.get(), impl->list.Receive())) || !impl->list ||
      FAILED(impl->list->get_length(&impl->length)) || impl->length <= 0) {
    return XmlNodeList();
  }
  return XmlNodeList(std::move(impl));
}

bool XmlNode::GetAttribute(const std::string& name, std::string* value) const {
  if (IsNull() || name.empty()) return false;
  EnsureComOnThisThread();
  ComPtr<IXMLDOMElement> element;
  if (FAILED(impl_->node.QueryInto(kIidXmlDomElement, &element)) || !element) return false;
  BStr wide_name(ActiveToWide(name));
  Variant attr;
  // The DOM answers VT_NULL, not an error, for an attribute the element lacks.
  if (FAILED(element->getAttribute(wide_name.get(), attr.get())) || attr.value().vt == VT_NULL ||
      attr.value().vt == VT_EMPTY) {
    return false;
  }
  if (attr.value().vt != VT_BSTR) {
    if (FAILED(VariantChangeType(attr.get(), attr.get(), 0, VT_BSTR))) return false;
  }
  BSTR text = attr.value().bstrVal;
  *value = WideToActive(text, static_cast<int>(SysStringLen(text)));
  return true;
}

void XmlNode::ForEachAttribute(
    const std::function<void(std::string_view name, std::string_view value)>& visit) const {
  if (IsNull()) return;
  EnsureComOnThisThread();
  ComPtr<IXMLDOMElement> element;
  if (FAILED(impl_->node.QueryInto(kIidXmlDomElement, &element)) || !element) return;
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  long count = 0;
  if (FAILED(element->get_attributes(attributes.Receive())) || !attributes ||
      FAILED(attributes->get_length(&count))) {
    return;
  }
  for (long i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> attribute;
    BStr name;
    Variant value;
    if (FAILED(attributes->get_item(i, attribute.Receive())) || !attribute ||
        FAILED(attribute->get_nodeName(name.Receive())) ||
        FAILED(attribute->get_nodeValue(value.get()))) {
      continue;
    }
    if (value.value().vt != VT_BSTR &&
        FAILED(VariantChangeType(value.get(), value.get(), 0, VT_BSTR))) {
      continue;
    }
    BSTR text = value.value().bstrVal;
    const std::string name_text = ToActive(name);
    const std::string value_text = WideToActive(text, static_cast<int>(SysStringLen(text)));
    visit(name_text, value_text);
  }
}

bool XmlNode::GetText(std::string* text) const {
  if (IsNull()) return false;
  EnsureComOnThisThread();
  BStr wide;
  if (FAILED(impl_->node->get_text(wide.Receive())) || wide.get() == nullptr) return false;
  *text = ToActive(wide);
  return true;
}

namespace {

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Documents are loaded without their whitespace-only text, so a run of blanks between one
// tag's '>' and the next '<' can only be indentation the serialiser added (some DOMs indent,
// others do not): dropping it gives every backend the same compact layout, which callers
// that cut serialised fragments at fixed markers rely on. CDATA sections and comments are
// copied unchanged.
// Length of the CDATA section or comment that starts at i, or 0 when none starts there.
size_t VerbatimLength(const std::string& xml, size_t i) {
  static const char* const kKinds[][2] = {{"<![CDATA[", "]]>"}, {"<!--", "-->"}};
  for (const auto& kind : kKinds) {
    if (xml.compare(i, std::strlen(kind[0]), kind[0]) != 0) continue;
    const size_t end = xml.find(kind[1], i);
    return end == std::string::npos ? xml.size() - i : end + std::strlen(kind[1]) - i;
  }
  return 0;
}

std::string WithoutIndentation(const std::string& xml) {
  std::string out;
  out.reserve(xml.size());
  size_t i = 0;
  while (i < xml.size()) {
    const size_t verbatim = VerbatimLength(xml, i);
    const size_t length = verbatim != 0 ? verbatim : 1;
    out.append(xml, i, length);
    i += length;
    if (out.back() != '>') continue;
    size_t j = i;
    while (j < xml.size() && IsXmlBlank(xml[j])) ++j;
    if (j > i && (j == xml.size() || xml[j] == '<')) i = j;
  }
  return out;
}

}  // namespace

std::string XmlNode::GetXml() const {
  if (IsNull()) return std::string();
  EnsureComOnThisThread();
  BStr wide;
  if (FAILED(impl_->node->get_xml(wide.Receive()))) return std::string();
  return WithoutIndentation(ToActive(wide));
}

std::size_t XmlNodeList::Length() const {
  return impl_ == nullptr ? 0 : static_cast<std::size_t>(impl_->length);
}

XmlNode XmlNodeList::Item(std::size_t index) const {
  if (index >= Length()) return XmlNode();
  EnsureComOnThisThread();
  ComPtr<IXMLDOMNode> node;
  if (FAILED(impl_->list->get_item(static_cast<long>(index), node.Receive()))) return XmlNode();
  return Wrap(std::move(node));
}

}  // namespace okapa::platform
