#pragma once
// The XML DOM and XPath 1.0 engine of the platform: pugixml on Linux, the MSXML 3.0 DOM on
// Windows. Handles are null objects: every operation on a null node is harmless and answers
// "nothing" (a null node, an empty list, false), so callers chain without checks.
//
// Texts in and out are multibyte strings in the process's code page (UTF-8 on Linux, the
// ANSI code page on Windows). A handle keeps its document alive; handles may be copied.
// REQUIRES: a document and its nodes are used on one thread at a time.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace okapa::platform {

class XmlNodeList;

class XmlNode {
 public:
  struct Impl;  // backend-defined
  XmlNode() = default;
  explicit XmlNode(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  bool IsNull() const { return impl_ == nullptr; }
  explicit operator bool() const { return impl_ != nullptr; }
  // True for element nodes only (not text, comment or document nodes).
  bool IsElement() const;
  // The node's tag name for elements; empty otherwise.
  std::string Name() const;

  // First node that the XPath 1.0 expression selects, evaluated with this node as the
  // context node; a null node when nothing matches or the expression is invalid. Text nodes
  // that hold only white space (outside xml:space="preserve") are never selected.
  XmlNode SelectSingle(const std::string& xpath) const;
  // Every node that the expression selects, in document order; empty on no match or error.
  XmlNodeList SelectAll(const std::string& xpath) const;

  // Attribute of an element. Returns false (value untouched) when the node is not an
  // element or has no such attribute; an empty attribute is present with an empty value.
  bool GetAttribute(const std::string& name, std::string* value) const;
  // Calls visit(name, value) for every attribute of an element, in document order; nothing
  // for a node that is not an element. One pass for a reader that wants them all, where a
  // lookup per name would search the element again each time. The views are valid during
  // the call only.
  void ForEachAttribute(
      const std::function<void(std::string_view name, std::string_view value)>& visit) const;

  // The concatenated text of the node and all its descendants, as the Windows DOM gives it:
  // white space trimmed at both ends (not at the edges of CDATA, nor under
  // xml:space="preserve"), and a white-space-only text node between two pieces read as one
  // space. An attribute node gives its value as it stands. False on a null node.
  bool GetText(std::string* text) const;

  // The node serialised as XML, with its own tag and no declaration; empty for a null node.
  // Backends may differ in layout (quotes, indentation); parsing it again gives the same
  // elements, attributes and leaf texts.
  std::string GetXml() const;

  const Impl* impl() const { return impl_.get(); }

 private:
  std::shared_ptr<const Impl> impl_;
};

class XmlNodeList {
 public:
  struct Impl;  // backend-defined
  XmlNodeList() = default;
  explicit XmlNodeList(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  std::size_t Length() const;
  // Item by index from 0; a null node when the index is out of range.
  XmlNode Item(std::size_t index) const;

 private:
  std::shared_ptr<const Impl> impl_;
};

// Parses a complete text into a tree and gives its document element. The text is already
// decoded, so an encoding named in its declaration is ignored. Malformed input, an empty
// text or a document without an element is a failure and leaves *root untouched.
Status ParseXml(const std::string& text, XmlNode* root);

}  // namespace okapa::platform
