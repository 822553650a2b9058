#include "platform/win32/win32_threads.h"

#include <exception>
#include <utility>

#include "platform/win32/win32_handles.h"
#include "platform/win32/windows_support.h"

namespace vexa::win32 {

namespace {

struct Work {
  std::function<void()> run;
  std::exception_ptr failure;
};

DWORD WINAPI RunWork(LPVOID parameter) {
  Work* work = static_cast<Work*>(parameter);
  // Nothing may unwind through the system's frames: what the work throws waits for Join.
  try {
    work->run();
  } catch (...) {
    work->failure = std::current_exception();
  }
  return 0;
}

class BesideThread : public BesideWork {
 public:
  explicit BesideThread(std::function<void()> run) : work_{std::move(run), nullptr} {
    thread_.reset(::CreateThread(nullptr, 0, RunWork, &work_, 0, nullptr));
    if (!thread_) RunWork(&work_);
  }
  BesideThread(const BesideThread&) = delete;
  BesideThread& operator=(const BesideThread&) = delete;
  // A process must not end, nor the work's data go, while the thread runs.
  ~BesideThread() override { Wait(); }

  void Join() override {
    Wait();
    if (work_.failure) std::rethrow_exception(std::exchange(work_.failure, nullptr));
  }

 private:
  void Wait() {
    if (!thread_) return;
    ::WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
  }

  Work work_;
  UniqueNullHandle thread_;
};

// The thread owns the work and frees it when the work ends, however long after the caller let go.
DWORD WINAPI RunAbandonable(LPVOID parameter) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
  try {
    (*work)();
  } catch (...) {
    // Nobody waits for what abandoned work throws; the work reports through what it owns.
  }
  return 0;
}

class AbandonableThread : public AbandonableWork {
 public:
  explicit AbandonableThread(HANDLE thread) : thread_(thread) {}
  bool Wait(uint32_t milliseconds) override {
    return ::WaitForSingleObject(thread_.get(), milliseconds) == WAIT_OBJECT_0;
  }

 private:
  UniqueNullHandle thread_;
};

}  // namespace

std::unique_ptr<AbandonableWork> StartAbandonableThread(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  const HANDLE thread = ::CreateThread(nullptr, 0, RunAbandonable, owned.get(), 0, nullptr);
  if (thread == nullptr) return nullptr;
  owned.release();
  return std::make_unique<AbandonableThread>(thread);
}

std::unique_ptr<BesideWork> StartBesideThread(std::function<void()> work) {
  return std::make_unique<BesideThread>(std::move(work));
}

}  // namespace vexa::win32
