// The counter rows of one listener run on their way into the analytics
// database: kept in order and written by a thread of their own, so that the
// thread that reads a device never waits for the database.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "Common/DateTime.h"
#include "CommonL/CString.h"
#include "ExternalAnalytics/QuorlDatabase.h"

class CounterRowWriter : public std::enable_shared_from_this<CounterRowWriter> {
 public:
  // The rule type that marks counter rows.
  static const int kCounterRuleType = 12;
  // Rows kept while the analytics database does not answer; the rows of later
  // steps are dropped (and said once) until it answers again.
  static constexpr long long kMaxPendingRows = 20000;
  // While the database does not answer, how often it is asked again.
  static const int kRetrySeconds = 10;
  // No device waits for a statement, so one may take as long as a slow but
  // working server needs; only a server that has stopped answering misses it.
  // Such a server holds the statement twice as long: at the time-out the
  // driver cancels it and waits as long again for the cancel's answer.
  static const long kQueryTimeoutSeconds = 30;
  // What the end of a run gives the rows still waiting, before the statement
  // under way is cancelled; then how long the run waits for the writer to
  // end. A server that acknowledges the cancel ends the statement at once;
  // for one that has stopped answering the driver waits a statement time-out
  // for the cancel's answer, and the writer, no longer waited for, ends then
  // on its own.
  static const unsigned kLastSliceMilliseconds = 2000;
  static const unsigned kCancelMilliseconds = 1000;

  // The rows of one counter step: values first..last, all of one time, as
  // the statement writes them.
  struct RowRun {
    long camera;
    int privateFlag;
    CString time;
    CString name;
    long long first;
    int last;
  };

  // The writer's thread holds the writer, and the library, until it ends:
  // nothing waits for it past the end of the run. A writer whose thread or
  // event cannot be made says so and keeps its rows; each later Keep or Wake
  // tries again.
  static std::shared_ptr<CounterRowWriter> Start();
  ~CounterRowWriter();
  CounterRowWriter(const CounterRowWriter&) = delete;
  CounterRowWriter& operator=(const CounterRowWriter&) = delete;

  // Queues the run behind the rows still waiting; what goes beyond the most
  // kept is dropped. Never waits for the database.
  void Keep(const RowRun& run);
  // Rows kept through an outage go out once the database is due to be asked
  // again; each call (a device update) lets the writer look.
  void Wake();
  // Rows not yet written.
  long long PendingRows() const;
  // Waits up to ms until the writer has nothing it would do now: no row
  // waits, or the database failed and is not due to be asked again. true
  // when it got there.
  bool WaitUntilSettled(unsigned ms);
  // The end of the run: the rows still waiting get kLastSliceMilliseconds,
  // then the statement under way is cancelled and the writer ends; rows left
  // are said, with their count. Called once, by the owner.
  void Finish();

 private:
  CounterRowWriter();
  // Starts the writer's thread unless it runs or the run has ended.
  void EnsureRunning();
  void KeepRows(const RowRun& run);
  void Run();
  // The writer's thread has left Run.
  bool WaitUntilEnded(unsigned ms);
  bool Settled() const;
  // Writes rows in order until none is left, the database does not answer,
  // or the writer is cancelled.
  void WriteRows();
  // false when the row stays: the database did not answer, or the writer
  // is cancelled.
  bool WriteRow(const CString& sql);
  // The statement of the first waiting row; false when none waits.
  bool FirstRowStatement(CString& sql) const;
  // afterOutage: the row is the first the database took after it failed.
  void DropFirstRow(bool afterOutage);
  bool RetryDue() const;
  bool Cancelled() const;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;     // rows kept, an update, the end
  std::condition_variable m_changed;  // a row written, the writer settled
  std::deque<RowRun> m_pending;
  long long m_pendingRows = 0;
  unsigned long long m_requests = 0;  // Keep and Wake calls so far
  unsigned long long m_handled = 0;   // those the writer has looked at
  bool m_running = false;           // the writer's thread was started
  bool m_startFailureSaid = false;  // once per failure
  bool m_writing = false;
  bool m_ending = false;
  bool m_ended = false;
  bool m_dropLogged = false;  // once per outage, or until no row waits

  // The writer thread's own.
  QuorlDatabase m_database{kQueryTimeoutSeconds};
  // When the database last did not answer; empty while it answers.
  CDateTime m_lastFailure;
  bool m_refusalLogged = false;  // once per run

  // Set by Finish once the last slice is over: cancels a login or statement.
  // Made with the writer, or again by EnsureRunning; never null while the
  // thread runs.
  HANDLE m_cancel;
};
