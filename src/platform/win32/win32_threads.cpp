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

}  // namespace

std::unique_ptr<BesideWork> StartBesideThread(std::function<void()> work) {
  return std::make_unique<BesideThread>(std::move(work));
}

}  // namespace vexa::win32
