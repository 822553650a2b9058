#include "stop/run/recovery.h"

#include "log/log_stream.h"

namespace vexa {

RecoveryFacts SuspendRecovery(StopActions& actions, const std::wstring& name) {
  RecoveryFacts facts;
  const uint32_t readError = actions.ReadFailureActions(name, &facts.actions);
  if (readError == win::kErrorInvalidLevel) {
    LogDebug() << L"The system does not support failure actions: those of " << name
               << L" are left as they are." << EndLine;
    facts.suspension = Suspension::kUnsupported;
    return facts;
  }
  if (readError != 0) {
    facts.suspension = Suspension::kUnreadable;
    facts.error = readError;
    return facts;
  }
  if (!ActsOnFailure(facts.actions)) return facts;
  if (!actions.RecordFailureActions(name, facts.actions, &facts.problem)) {
    LogDebug() << L"The failure actions of " << name << L" are left as they are: the journal "
               << L"cannot keep them (" << facts.problem << L")." << EndLine;
    facts.suspension = Suspension::kNotRecorded;
    return facts;
  }
  const uint32_t changeError = actions.SetFailureActions(name, ServiceFailureActions());
  if (changeError != 0) {
    facts.suspension = Suspension::kNotSuspended;
    facts.error = changeError;
    return facts;
  }
  LogDebug() << L"The failure actions of " << name << L" are suspended while it is forced."
             << EndLine;
  facts.suspension = Suspension::kSuspended;
  return facts;
}

void PutBackRecovery(StopActions& actions, const std::wstring& name, RecoveryFacts* facts) {
  const uint32_t error = actions.SetFailureActions(name, facts->actions);
  if (error != 0) {
    facts->putBack = PutBack::kFailed;
    facts->putBackError = error;
    return;
  }
  LogDebug() << L"The failure actions of " << name << L" are put back." << EndLine;
  facts->putBack = PutBack::kPutBack;
}

}  // namespace vexa
