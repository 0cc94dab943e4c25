/*
 * Journals pushes per server and group with gapless sequences. Open prepares the insert and range
 * statements and loads each group's highest sequence into lasts_. AppendBatch checks each record
 * against a copy of that cache and inserts it inside one transaction, together with the
 * companion's held-back event. After replays a group's stored pushes in order. lasts_ changes only
 * after a commit, so a failed batch leaves both the table and the cache as they were. Open must
 * run before any other call.
 */
#include "apps/okapa-sim/state/push_journal.h"

#include <algorithm>
#include <limits>

#include "apps/okapa-sim/state/record_fields.h"

namespace okapa::sim::state {

namespace {

using Lock = std::lock_guard<std::mutex>;

// A group never journaled counts as last sequence 0, so its first push must carry 1.
uint64_t Find(const std::map<PushJournal::GroupKey, uint64_t>& lasts,
              const PushJournal::GroupKey& key) {
  auto it = lasts.find(key);
  return it == lasts.end() ? 0 : it->second;
}

// SQLite integers are signed 64-bit: a sequence above that cannot be kept.
constexpr uint64_t kMaxSequence = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

}  // namespace

bool PushJournal::Open(std::string* error) {
  Lock lock(db_.mutex());
  if (!db_.Prepare("INSERT INTO push_journal(server, grp, sequence, kind, fields) "
                   "VALUES(?1, ?2, ?3, ?4, ?5)",
                   &insert_, error) ||
      !db_.Prepare("SELECT sequence, kind, fields FROM push_journal "
                   "WHERE server = ?1 AND grp = ?2 AND sequence > ?3 ORDER BY sequence LIMIT ?4",
                   &after_, error)) {
    return false;
  }
  Statement last;
  if (!db_.Prepare("SELECT server, grp, max(sequence) FROM push_journal GROUP BY server, grp",
                   &last, error)) {
    return false;
  }
  lasts_.clear();
  Statement::Step step;
  while ((step = last.Next()) == Statement::Step::kRow) {
    // Each group's highest stored sequence. Append refused anything above kMaxSequence, so the
    // cast never sees a negative value.
    lasts_[{last.Text(0), last.Text(1)}] = static_cast<uint64_t>(last.Int(2));
  }
  if (step == Statement::Step::kError) {
    *error = last.Error();
    return false;
  }
  return true;
}

bool PushJournal::AppendLocked(const JournalRecord& record, std::map<GroupKey, uint64_t>* lasts,
                               std::string* error) {
  const GroupKey key{record.server, record.group};
  const uint64_t last = Find(*lasts, key);
  // Example: with a last of 4, sequence 5 is taken, while 4 (a repeat) and 6 (a gap) are refused.
  // The kMaxSequence bound keeps the int64 cast below from turning negative.
  if (record.sequence != last + 1 || record.sequence > kMaxSequence) {
    *error = "push " + std::to_string(record.sequence) + " of group " + record.group +
             " of server " + record.server + " does not follow its last one, " +
             std::to_string(last);
    return false;
  }
  insert_.BindText(1, record.server);
  insert_.BindText(2, record.group);
  insert_.BindInt(3, static_cast<int64_t>(record.sequence));
  insert_.BindInt(4, record.kind);
  insert_.BindBlob(5, EncodeFields(record.fields));
  if (!insert_.Run(error)) return false;
  (*lasts)[key] = record.sequence;
  return true;
}

bool PushJournal::Append(const std::string& server, const std::string& group, uint64_t sequence,
                         uint8_t kind, const std::vector<std::string>& fields, std::string* error) {
  JournalRecord record;
  record.server = server;
  record.group = group;
  record.sequence = sequence;
  record.kind = kind;
  record.fields = fields;
  // A single push takes the batch path, so it also carries any event the companion holds back.
  return AppendBatch({record}, error);
}

bool PushJournal::AppendBatch(const std::vector<JournalRecord>& records, std::string* error) {
  Lock lock(db_.mutex());
  // The sequences advance in a copy, kept only once the whole batch is committed.
  std::map<GroupKey, uint64_t> lasts = lasts_;
  Transaction transaction(db_);
  // Every early return after this point leaves the transaction uncommitted.
  if (!transaction.Begin(error)) return false;
  bool with_companion = false;
  // The companion writes first, in the same transaction, so a failed commit loses the event and
  // the pushes together. with_companion stays false when nothing was waiting for this thread.
  if (companion_ != nullptr && !companion_->WriteWaiting(&with_companion, error)) return false;
  for (const JournalRecord& record : records) {
    if (!AppendLocked(record, &lasts, error)) return false;
  }
  if (!transaction.Commit(error)) return false;
  // The cache is replaced only now, so a batch that failed at any step leaves lasts_ unchanged.
  lasts_ = std::move(lasts);
  // The companion hears of the commit still under the database lock, and only when it actually
  // wrote something.
  if (with_companion) companion_->WaitingCommitted();
  return true;
}

void PushJournal::SetCompanion(BatchCompanion* companion) {
  Lock lock(db_.mutex());
  companion_ = companion;
}

bool PushJournal::After(const std::string& server, const std::string& group,
                        uint64_t after_sequence, size_t limit, std::vector<JournalRecord>* out,
                        std::string* error) {
  Lock lock(db_.mutex());
  out->clear();
  // No stored sequence can exceed kMaxSequence, so nothing can follow this one. The result is
  // empty and true.
  if (after_sequence > kMaxSequence) return true;
  // The group's last sequence bounds the count: the vector grows once, not twenty times.
  const uint64_t last = Find(lasts_, {server, group});
  // Example: last 10, after 3, limit 100 reserves 7. When the cache shows nothing newer, nothing
  // is reserved.
  if (last > after_sequence) out->reserve(std::min<uint64_t>(last - after_sequence, limit));
  after_.BindText(1, server);
  after_.BindText(2, group);
  after_.BindInt(3, static_cast<int64_t>(after_sequence));
  // A huge size_t limit is clamped so that the bound stays a positive int64.
  after_.BindInt(4, static_cast<int64_t>(std::min<uint64_t>(limit, kMaxSequence)));
  Statement::Step step;
  while ((step = after_.Next()) == Statement::Step::kRow) {
    JournalRecord record;
    record.server = server;
    record.group = group;
    record.sequence = static_cast<uint64_t>(after_.Int(0));
    record.kind = static_cast<uint8_t>(after_.Int(1));
    if (!DecodeFields(after_.BlobView(2), &record.fields)) {
      *error =
          "push " + std::to_string(record.sequence) + " of group " + group + " has damaged fields";
      // Resetting returns the shared statement to a state fit for the next call, even when this
      // one fails partway.
      after_.Reset();
      return false;
    }
    out->push_back(std::move(record));
  }
  if (step == Statement::Step::kError) *error = after_.Error();
  after_.Reset();
  // True only when the rows ran to their end. On a step error, out keeps the rows read so far and
  // *error says why.
  return step == Statement::Step::kDone;
}

uint64_t PushJournal::LastSequence(const std::string& server, const std::string& group) const {
  Lock lock(db_.mutex());
  return Find(lasts_, {server, group});
}

std::map<PushJournal::GroupKey, uint64_t> PushJournal::LastSequences() const {
  Lock lock(db_.mutex());
  // The map is copied under the lock, so the caller never sees a batch half applied.
  return lasts_;
}

}  // namespace okapa::sim::state
