// Each wait for the management service's next object is bounded. A wedged
// service cannot be had under Wine (its service answers at once), so a FAKE
// object list stands for one: it answers what the test scripts and keeps the
// waits it was asked for.

#include "serial/wbem_objects_win.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// FAKE: an IEnumWbemClassObject that answers each Next with the next
// scripted result (and, with WBEM_S_NO_ERROR, one object).
class FakeObjectList : public IEnumWbemClassObject {
 public:
  FakeObjectList(std::vector<HRESULT> results, IWbemClassObject* object)
      : results_(std::move(results)), object_(object) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Next(long timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    waits.push_back(timeout);
    const HRESULT result = next_ < results_.size() ? results_[next_++] : static_cast<HRESULT>(WBEM_S_FALSE);
    const bool handsOver = result == WBEM_S_NO_ERROR && count >= 1;
    if (handsOver) objects[0] = object_;
    *returned = handsOver ? 1 : 0;
    return result;
  }
  HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Skip(long, ULONG) override { return E_NOTIMPL; }

  std::vector<long> waits;

 private:
  std::vector<HRESULT> results_;
  std::size_t next_ = 0;
  IWbemClassObject* object_;
};

TEST(WbemObjects, AServiceThatDoesNotAnswerInTimeEndsTheList) {
  // Never looked into: the walk only hands it on.
  IWbemClassObject* const device = reinterpret_cast<IWbemClassObject*>(0x1000);
  FakeObjectList list({WBEM_S_NO_ERROR, WBEM_S_TIMEDOUT, WBEM_S_NO_ERROR}, device);
  EXPECT_EQ(nextWbemObject(list), device);
  EXPECT_EQ(nextWbemObject(list), nullptr);
  ASSERT_EQ(list.waits.size(), 2u);
  for (const long wait : list.waits) {
    EXPECT_NE(wait, static_cast<long>(WBEM_INFINITE));
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 10000);
  }
}

TEST(WbemObjects, TheEndAndFailuresEndTheList) {
  const HRESULT results[] = {WBEM_S_FALSE, static_cast<HRESULT>(WBEM_E_FAILED),
                             static_cast<HRESULT>(WBEM_E_TRANSPORT_FAILURE)};
  for (const HRESULT result : results) {
    SCOPED_TRACE(result);
    FakeObjectList list({result}, nullptr);
    EXPECT_EQ(nextWbemObject(list), nullptr);
  }
}

}  // namespace
