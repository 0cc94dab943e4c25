// The transport's notices, turned into events: message-server states (1) and events (201),
// account and order changes (202), and pushed order and match reports (100). They run on the
// transport's threads and only post to the hub.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/ts_object.h"
#include "notify/msg_records.h"
#include "notify/notify_center.h"
#include "notify/push_parser.h"
#include "output/output_envelope.h"
#include "quorobj.h"
#include "support/log.h"

namespace {

constexpr int32_t kEventMsgServerStatus = 1;
constexpr int32_t kEventPushData = 100;
constexpr int32_t kEventMsgServerEvent = 201;
constexpr int32_t kEventChange = 202;

// The instant-data block handed back to the transport: MsgID, group and data at fixed places.
constexpr size_t kBlockSize = 282;
// Offsets in the block: MsgID takes bytes 0 to 7, the group 9 to 24 and the data 26 to 280. Each
// field is capped so that the next byte stays zero; for example, a 16-byte group ends at 24 and
// byte 25 stays zero.
constexpr size_t kBlockGroup = 9;
constexpr size_t kBlockData = 26;
constexpr size_t kMaxMsgId = 8;
constexpr size_t kMaxGroup = 16;
constexpr size_t kMaxData = 255;
constexpr int kInstantDataKind = 5;

// A null pointer from the transport becomes an empty string, so later steps always work on
// std::string.
std::string Text(const char* text) { return text != nullptr ? text : std::string(); }

// Posts the report parser has read as event 100; a report it could not read is logged.
void PostReport(CNotifyCenter* hub, CPushParser& parser, bool parsed) {
  // parsed is this parser's own result, already evaluated when the call begins, so WriteRecord
  // reads a record the same parser has just filled.
  if (!parsed) {
    g_Log(okapa::kLogError).Write("OnMsgInstantData() ParseInitData Fail.");
    return;
  }
  std::string record;
  parser.WriteRecord(record);
  if (hub) hub->Post(kEventPushData, record);
}

// A value of a change text, escaped so that it cannot break the text apart.
std::string Value(const char* text) {
  std::string value = Text(text);
  OutEscape(value);
  return value;
}

// The change text every change notice shares up to its own fields.
std::string ChangeHead(int change_type, const char* tsid, int acc_type, const char* aid) {
  // Example: type 1, TSID "T1", AccType 2, AID "A9" gives
  // "<ChangeType=1|TSID=T1|AccType=2|AID=A9". Callers append their fields and the closing '>'.
  return "<ChangeType=" + std::to_string(change_type) + "|TSID=" + Value(tsid) +
         "|AccType=" + std::to_string(acc_type) + "|AID=" + Value(aid);
}

// Splits a comma list and drops empty pieces: "a,,b," gives "a" and "b", and a null or empty list
// gives none.
std::vector<std::string> MsgIds(const char* list) {
  std::vector<std::string> ids;
  const std::string text = Text(list);
  size_t begin = 0;
  // The <= lets the piece after the last comma be read, because end then falls back to
  // text.size().
  while (begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) ids.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return ids;
}

// At most most bytes are copied and no terminator is written; the zeroed block supplies it.
void Copy(char* block, const std::string& text, size_t most) {
  std::memcpy(block, text.data(), text.size() < most ? text.size() : most);
}

}  // namespace

int32_t CTSObject::OnAccountChange(const char* tsid, int32_t acc_type, const char* aid,
                                   int32_t /*reserved*/) {
  // Order fields are present but empty, so every change text keeps the same field order.
  if (hub_) {
    hub_->Post(kEventChange, ChangeHead(0, tsid, acc_type, aid) +
                                 "|OrderNo=|TTList=|CommID1=|CommID2=|OIDList=|ActionFlag=>");
  }
  return 0;
}

int32_t CTSObject::OnOrderChange(const char* tsid, int32_t acc_type, const char* aid,
                                 int32_t tt_list, const char* comm_id1, const char* comm_id2,
                                 const char* order_no, int32_t /*reserved1*/,
                                 int32_t /*reserved2*/, int32_t action_flag) {
  if (hub_) {
    hub_->Post(kEventChange, ChangeHead(1, tsid, acc_type, aid) + "|OrderNo=" + Value(order_no) +
                                 "|TTList=" + std::to_string(tt_list) +
                                 "|CommID1=" + Value(comm_id1) + "|CommID2=" + Value(comm_id2) +
                                 "|OIDList=|ActionFlag=" + std::to_string(action_flag) + ">");
  }
  return 0;
}

int32_t CTSObject::OnOrderListChange(const char* tsid, int32_t acc_type, const char* aid,
                                     const char* tt_list, const char* oid_list,
                                     int32_t action_flag, int32_t /*reserved*/) {
  if (hub_) {
    hub_->Post(kEventChange, ChangeHead(2, tsid, acc_type, aid) + "|OrderNo=|TTList=" +
                                 Value(tt_list) + "|CommID1=|CommID2=|OIDList=" +
                                 Value(oid_list) + "|ActionFlag=" +
                                 std::to_string(action_flag) + ">");
  }
  return 0;
}

int32_t CTSObject::OnMsgServerStatus(const char* msg_ids, int32_t /*reserved*/, int32_t status) {
  std::vector<std::string> texts;
  {
    // Texts are built under msg_lock_ and posted only after that scope closes, so the lock is not
    // held while the hub queues them.
    std::lock_guard<std::mutex> maps(msg_lock_);
    for (const std::string& msg_id : MsgIds(msg_ids)) {
      auto it = msg_servers_.find(msg_id);
      if (it == msg_servers_.end()) continue;
      MsgServerRec& server = *it->second;
      // A negative status or 200 to 202 marks the server disconnected, and 100 or 101 marks it
      // connected. Any other value only updates last_status and leaves connected as it was.
      if (status < 0) {
        server.last_status = status;
        server.connected = 0;
      } else {
        server.last_status = status;
        if (status == 100 || status == 101) server.connected = 1;
        if (status >= 200 && status <= 202) server.connected = 0;
      }
      // One text per known MsgID, as "acc_type,connected" (for example "3,1"); MsgIDs that are not
      // registered are skipped.
      texts.push_back(std::to_string(server.acc_type) + "," +
                      std::to_string(server.connected ? 1 : 0));
    }
  }
  for (const std::string& text : texts) {
    if (hub_) hub_->Post(kEventMsgServerStatus, text);
  }
  return 0;
}

int32_t CTSObject::OnMsgServerEvent(const char* msg_ids, const char* text, int32_t number) {
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> maps(msg_lock_);
    for (const std::string& msg_id : MsgIds(msg_ids)) {
      auto it = msg_servers_.find(msg_id);
      if (it == msg_servers_.end()) continue;
      // For example, acc_type 3, text "x" and number 7 give "3,x,7"; the text is not escaped.
      texts.push_back(std::to_string(it->second->acc_type) + "," + Text(text) + "," +
                      std::to_string(number));
    }
  }
  for (const std::string& event : texts) {
    if (hub_) hub_->Post(kEventMsgServerEvent, event);
  }
  return 0;
}

int32_t CTSObject::OnMsgInstantData(const char* msg_id, const char* group, const char* data) {
  std::string service, aid;
  int acc_type = 0;
  {
    std::lock_guard<std::mutex> maps(msg_lock_);
    auto server = msg_servers_.find(Text(msg_id));
    auto joined = msg_groups_.find(Text(msg_id) + Text(group));
    // The server and the group must both be registered. If not, 1 is returned with nothing
    // forwarded or posted. The fields needed are copied out so the records are not read after
    // unlocking.
    if (server == msg_servers_.end() || joined == msg_groups_.end()) return 1;
    service = server->second->service;
    acc_type = server->second->acc_type;
    aid = joined->second->aid;
  }
  const std::string text = Text(data);
  char block[kBlockSize] = {};
  Copy(block, Text(msg_id), kMaxMsgId);
  Copy(block + kBlockGroup, Text(group), kMaxGroup);
  Copy(block + kBlockData, text, kMaxData);
  int32_t flag = 1;
  // The block goes to the transport first. Its result is not checked, and the report is parsed and
  // posted afterwards either way.
  QuorOnMsgNotify(service.c_str(), acc_type, kInstantDataKind, block, aid.c_str(), &flag);

  CPushParser parser;
  PostReport(hub_, parser, parser.ParseInstantData(text, aid));
  return 0;
}

int32_t CTSObject::OnMsgData(const char* msg_id, const char* group, const char* data) {
  const std::string text = Text(data);
  std::unique_ptr<PushFieldMap> header = CPushParser::ParseMessageHeader(text);
  // A message with no header fields, or one whose fields cannot be read, is dropped and returns 0,
  // the same as success.
  if (!header || header->empty()) return 0;
  std::unique_ptr<PushFieldMap> body = CPushParser::ParseMessageFields(text);
  if (!body) return 0;
  // Header field 5, when present, is the kind passed to ParseMessageBody; otherwise an empty kind
  // is passed.
  const auto kind = header->find(5);
  std::string aid;
  {
    std::lock_guard<std::mutex> maps(msg_lock_);
    auto joined = msg_groups_.find(Text(msg_id) + Text(group));
    // An unregistered group leaves aid empty instead of dropping the message.
    if (joined != msg_groups_.end()) aid = joined->second->aid;
  }
  CPushParser parser;
  PostReport(hub_, parser,
             parser.ParseMessageBody(body.get(), kind == header->end() ? "" : kind->second, aid));
  return 0;
}
