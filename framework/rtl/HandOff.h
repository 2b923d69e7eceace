#pragma once
// A worker thread's wait for a call it queued to the main thread. The call marks its serial
// served, with what it raised; the worker waits until its serial is served or it is told to
// stop. Held through a std::shared_ptr by the worker and by each queued call: a call that
// runs after its handler freed the worker touches only this.
//
//   const uint64_t serial = ++FQueued;                 // on the worker
//   TThread::Queue(this, [handOff = FHandOff, serial] { ...; handOff->Serve(serial, error); });
//   FHandOff->Wait(serial, [this] { return GetTerminated(); });
//   void TerminatedSet() override { FHandOff->Wake(); }
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

namespace quorvel {

class TMainThreadHandOff {
public:
  // The call of ASerial ran (AError: what it raised, or null).
  void Serve(uint64_t ASerial, std::exception_ptr AError) {
    {
      const std::lock_guard lock(FMutex);
      FLastServed = ASerial;
      FError = std::move(AError);
    }
    FServed.notify_all();
  }

  // Makes a wait look at its stop condition again (a terminate).
  void Wake() {
    { const std::lock_guard lock(FMutex); }
    FServed.notify_all();
  }

  // Until ASerial is served or AStopped() answers true; raises again what the call raised.
  template <class Stopped>
  void Wait(uint64_t ASerial, Stopped&& AStopped) {
    std::exception_ptr error;
    {
      std::unique_lock lock(FMutex);
      // Wake covers a stop told through it; the bound covers a flag set without it (a
      // destructor's).
      while (FLastServed < ASerial && !AStopped()) FServed.wait_for(lock, std::chrono::milliseconds(100));
      if (FLastServed >= ASerial) error = std::move(FError);
    }
    if (error) std::rethrow_exception(error);
  }

private:
  std::mutex FMutex;
  std::condition_variable FServed;
  uint64_t FLastServed = 0;  // serial of the last call that ran
  std::exception_ptr FError;
};

}  // namespace quorvel
