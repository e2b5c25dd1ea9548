#include "ExternalAnalytics/CounterRowWriter.h"

#include <chrono>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/LibraryThread.h"
#include "CommonL/Log.h"

namespace {
CDateTime LocalNow() {
  CDateTime now;
  now.GetCurrentTime();
  return now;
}
}  // namespace

CounterRowWriter::CounterRowWriter() : m_cancel(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

std::shared_ptr<CounterRowWriter> CounterRowWriter::Start() {
  std::shared_ptr<CounterRowWriter> writer(new CounterRowWriter());
  writer->EnsureRunning();
  return writer;
}

CounterRowWriter::~CounterRowWriter() {
  m_database.Disconnect();
  if (m_cancel) CloseHandle(m_cancel);
}

void CounterRowWriter::EnsureRunning() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_running || m_ending) return;
  if (!m_cancel) m_cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const char* missing = nullptr;
  if (!m_cancel)
    missing = "event (out of descriptors?)";
  else if (!StartLibraryThread([self = shared_from_this()] { self->Run(); }))
    missing = "thread";
  m_running = !missing;
  if (missing && !m_startFailureSaid)
    LOG_ERROR("QUORL the counter row writer has no %s: counter rows are kept and it is started again with the next "
              "counter update",
              missing);
  m_startFailureSaid = missing != nullptr;
}

void CounterRowWriter::Keep(const RowRun& run) {
  KeepRows(run);
  EnsureRunning();
}

void CounterRowWriter::KeepRows(const RowRun& run) {
  std::lock_guard<std::mutex> lock(m_mutex);
  long long rows = run.last - run.first + 1;
  long long room = kMaxPendingRows - m_pendingRows;
  if (rows > room) {
    if (!m_dropLogged)
      LOG_ERROR("QUORL the analytics database does not answer and %lld counter rows wait for it, the most kept: "
                "the rows of later counter steps (from %s at %s) are dropped until it answers",
                m_pendingRows, static_cast<const char*>(run.name), static_cast<const char*>(run.time));
    m_dropLogged = true;
    rows = room;
  }
  if (rows > 0) {
    m_pending.push_back(run);
    m_pending.back().last = static_cast<int>(run.first + rows - 1);
    m_pendingRows += rows;
  }
  ++m_requests;
  m_wake.notify_one();
}

void CounterRowWriter::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_requests;
    m_wake.notify_one();
  }
  EnsureRunning();
}

long long CounterRowWriter::PendingRows() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pendingRows;
}

// A writer that could not be started does nothing now either.
bool CounterRowWriter::Settled() const { return !m_running || (!m_writing && m_requests == m_handled); }

bool CounterRowWriter::WaitUntilSettled(unsigned ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_pending.empty() || Settled(); });
}

void CounterRowWriter::Finish() {
  // Rows the database takes within the slice are written, also those of a
  // step that the stop came in the middle of.
  WaitUntilSettled(kLastSliceMilliseconds);
  HANDLE cancel = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = true;
    m_wake.notify_one();
    if (m_running) cancel = m_cancel;
  }
  if (cancel) {
    SetEvent(cancel);
    // A writer still in a statement or login past this is left to end on
    // its own: it holds itself and the library until then.
    WaitUntilEnded(kCancelMilliseconds);
  }
  long long left = PendingRows();
  if (left > 0)
    LOG_ERROR("QUORL %lld counter rows were not written: the run ended before the analytics database took them",
              left);
}

bool CounterRowWriter::WaitUntilEnded(unsigned ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended; });
}

void CounterRowWriter::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.notify_all();
    m_wake.wait(lock, [this] { return m_ending || m_requests != m_handled; });
    if (m_ending) break;
    m_handled = m_requests;
    if (m_pending.empty() || !RetryDue()) continue;
    m_writing = true;
    lock.unlock();
    WriteRows();
    lock.lock();
    m_writing = false;
  }
  m_ended = true;
  m_changed.notify_all();
}

bool CounterRowWriter::RetryDue() const {
  if (m_lastFailure.IsEmpty()) return true;
  long sinceFailure = LocalNow().DifferenceInMillis(m_lastFailure, 0);
  // A clock set back does not hold the rows up.
  return sinceFailure < 0 || sinceFailure / 1000 >= kRetrySeconds;
}

void CounterRowWriter::WriteRows() {
  bool answered = m_database.IsConnected() || m_database.Connect(m_cancel) != 0;
  CString sql;
  while (answered && !Cancelled() && FirstRowStatement(sql)) {
    answered = WriteRow(sql);
    if (!answered) break;
    DropFirstRow(!m_lastFailure.IsEmpty());
    m_lastFailure = CDateTime();
  }
  if (!answered) m_database.Disconnect();
  m_lastFailure = answered ? CDateTime() : LocalNow();
}

// What holds for a row: it is written once when its statement's outcome is
// known. A statement that runs out its time-out is cancelled, and SQL Server
// runs no statement whose cancel it reads before or while running it: the row
// goes again, and is stored twice only when the server finished the statement
// just as the cancel came. A statement whose connection is lost, or whose
// cancel the server never acknowledges, may or may not have been run: the row
// goes again, so it is never lost but may be stored twice. Nothing can tell
// those cases apart: the procedure takes no key of the row, and the
// newest-row query gives only the time of a counter's newest row, which all
// rows of one step share, as do other cameras' counters of the same name. A
// row whose statement the end of the run cancelled counts as not written,
// though the server may have taken it.
bool CounterRowWriter::WriteRow(const CString& sql) {
  if (m_database.Execute(sql, m_cancel)) return true;
  // A server that lets a statement run out its time-out would most likely
  // hold a new login up to its time-out as well.
  if (Cancelled() || m_database.LastStatementTimedOut()) return false;
  // A lost connection, or a row refused: a fresh connection tells which.
  if (!m_database.Connect(m_cancel)) return false;
  if (m_database.Execute(sql, m_cancel)) return true;
  if (Cancelled() || m_database.LastStatementUnanswered()) return false;
  // A row refused by a database that answers would hold up every later row
  // for good: it is dropped.
  if (!m_refusalLogged)
    LOG_ERROR("QUORL the analytics database refused the counter row \"%s\"; rows it refuses are dropped",
              static_cast<const char*>(sql));
  m_refusalLogged = true;
  return true;
}

bool CounterRowWriter::FirstRowStatement(CString& sql) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pending.empty()) return false;
  const RowRun& run = m_pending.front();
  sql.Format("exec sp_insert_va_counter %ld, 0, %d, '%s', '%s', %d, '%s', %d", run.camera, kCounterRuleType,
             static_cast<const char*>(run.time), static_cast<const char*>(run.time), static_cast<int>(run.first),
             static_cast<const char*>(run.name), run.privateFlag);
  return true;
}

void CounterRowWriter::DropFirstRow(bool afterOutage) {
  std::lock_guard<std::mutex> lock(m_mutex);
  RowRun& run = m_pending.front();
  --m_pendingRows;
  if (run.first++ == run.last) m_pending.pop_front();
  // The outage is over once a row gets through, though its backlog may still
  // wait: the drops of the next one are said again.
  if (m_pending.empty() || afterOutage) m_dropLogged = false;
  m_changed.notify_all();
}

bool CounterRowWriter::Cancelled() const { return IsEventSet(m_cancel); }
