/*
 * Puts WMI's COM interfaces behind the Wmi* classes as a chain in which each link makes the next:
 * the locator connects to a namespace and gives services, the services run a query and give an
 * enumerator, and the enumerator gives objects whose properties are read as WmiValue. Each wrapper
 * owns the COM pointer moved into it. HRESULTs go back to the caller unchanged as int32_t, and a
 * wrapper is made only when the call succeeded and really delivered a pointer. ConnectServer does
 * not set the proxy's security, so the caller asks for that with SetProxyBlanket before it runs a
 * query.
 */
#include "platform/win32/win32_wmi.h"

#include <utility>

#include "platform/win32/win32_resources.h"
#include "platform/win32/windows_support.h"

namespace vexa::win32 {

namespace {

// Reduces a VARIANT to the few kinds of value the tool reads.
WmiValue ToWmiValue(const VARIANT& variant) {
  WmiValue value;
  switch (V_VT(&variant)) {
    case VT_EMPTY:
      value.type = WmiValue::Type::kEmpty;
      break;
    // WMI reports a property that has no value as VT_NULL, so this is kept apart from an empty
    // variant.
    case VT_NULL:
      value.type = WmiValue::Type::kNull;
      break;
    case VT_I1:
      value.type = WmiValue::Type::kInteger;
      value.integer = V_I1(&variant);
      break;
    case VT_I2:
      value.type = WmiValue::Type::kInteger;
      value.integer = V_I2(&variant);
      break;
    case VT_I4:
      value.type = WmiValue::Type::kInteger;
      value.integer = V_I4(&variant);
      break;
    case VT_I8:
      value.type = WmiValue::Type::kInteger;
      value.integer = V_I8(&variant);
      break;
    case VT_INT:
      value.type = WmiValue::Type::kInteger;
      value.integer = V_INT(&variant);
      break;
    case VT_UI1:
      value.type = WmiValue::Type::kInteger;
      value.integer = V_UI1(&variant);
      break;
    case VT_UI2:
      value.type = WmiValue::Type::kInteger;
      value.integer = V_UI2(&variant);
      break;
    case VT_UI4:
      value.type = WmiValue::Type::kInteger;
      value.integer = V_UI4(&variant);
      break;
    case VT_UI8:
      value.type = WmiValue::Type::kInteger;
      // The cast keeps the 64 bits, so a value of 2^63 or more turns negative:
      // 18446744073709551615 is read as -1.
      value.integer = static_cast<int64_t>(V_UI8(&variant));
      break;
    case VT_UINT:
      value.type = WmiValue::Type::kInteger;
      value.integer = V_UINT(&variant);
      break;
    case VT_BSTR:
      // The length comes from SysStringLen instead of a search for the terminator, so zero
      // characters inside the string are kept.
      value.type = WmiValue::Type::kString;
      // A null BSTR is the empty string.
      if (V_BSTR(&variant) != nullptr)
        value.text.assign(V_BSTR(&variant), Com()->SysStringLen(V_BSTR(&variant)));
      break;
    default:
      // Booleans, floating-point numbers and dates end here with their value dropped. So do
      // arrays: VT_ARRAY is a flag within the type, so an array of strings does not equal VT_BSTR.
      value.type = WmiValue::Type::kOther;
      break;
  }
  return value;
}

class Win32WmiObject : public WmiObject {
 public:
  explicit Win32WmiObject(ComPtr<IWbemClassObject> object) : object_(std::move(object)) {}

  // On failure `*value` becomes a default WmiValue, so a caller that reuses one variable never
  // sees the value of an earlier property.
  int32_t Get(const std::wstring& name, WmiValue* value) override {
    UniqueVariant variant;
    const HRESULT hr = object_->Get(name.c_str(), 0, variant.put(), nullptr, nullptr);
    *value = SUCCEEDED(hr) ? ToWmiValue(variant.get()) : WmiValue();
    return static_cast<int32_t>(hr);
  }

 private:
  ComPtr<IWbemClassObject> object_;
};

class Win32WmiEnumerator : public WmiEnumerator {
 public:
  explicit Win32WmiEnumerator(ComPtr<IEnumWbemClassObject> enumerator)
      : enumerator_(std::move(enumerator)) {}

  // Waits without a time limit for one object. The end of the results is WBEM_S_FALSE, which is a
  // success code, with a count of 0; a caller that loops must therefore look at `*returned` or the
  // exact code, not just at SUCCEEDED.
  int32_t Next(std::unique_ptr<WmiObject>* object, uint32_t* returned) override {
    ComPtr<IWbemClassObject> next;
    ULONG count = 0;
    const HRESULT hr = enumerator_->Next(static_cast<long>(WBEM_INFINITE), 1, next.put(), &count);
    *returned = static_cast<uint32_t>(count);
    // Without a new object the caller's pointer is cleared, so the object of the previous round is
    // not taken for another result.
    if (count == 1 && next)
      *object = std::make_unique<Win32WmiObject>(std::move(next));
    else
      object->reset();
    return static_cast<int32_t>(hr);
  }

 private:
  ComPtr<IEnumWbemClassObject> enumerator_;
};

class Win32WmiServices : public WmiServices {
 public:
  explicit Win32WmiServices(ComPtr<IWbemServices> services) : services_(std::move(services)) {}

  // Lets WMI act under the caller's identity when it handles calls made through this proxy. The
  // setting belongs to this one proxy, so each new connection needs it again.
  int32_t SetProxyBlanket() override {
    if (Com() == nullptr) return static_cast<int32_t>(ComUnavailable());
    return static_cast<int32_t>(Com()->CoSetProxyBlanket(
        services_.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE));
  }

  // Returns before the query has finished, so a failure of the query itself may show only in the
  // enumerator's Next. The enumerator is forward-only and cannot be rewound. `*result` is left as
  // it was when no enumerator comes back.
  int32_t ExecQuery(const std::wstring& query, std::unique_ptr<WmiEnumerator>* result) override {
    const UniqueBstr language = AllocateBstr(L"WQL");
    const UniqueBstr text = AllocateBstr(query.c_str());
    if (!language || !text) return static_cast<int32_t>(E_OUTOFMEMORY);
    ComPtr<IEnumWbemClassObject> enumerator;
    const HRESULT hr = services_->ExecQuery(language.get(), text.get(),
                                            WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                            nullptr, enumerator.put());
    if (SUCCEEDED(hr) && enumerator)
      *result = std::make_unique<Win32WmiEnumerator>(std::move(enumerator));
    return static_cast<int32_t>(hr);
  }

 private:
  ComPtr<IWbemServices> services_;
};

class Win32WmiLocator : public WmiLocator {
 public:
  explicit Win32WmiLocator(ComPtr<IWbemLocator> locator) : locator_(std::move(locator)) {}

  int32_t ConnectServer(const std::wstring& nameSpace,
                        std::unique_ptr<WmiServices>* services) override {
    // COM expects a BSTR, with its length stored before the text, so a plain wide string pointer
    // would not do.
    const UniqueBstr resource = AllocateBstr(nameSpace.c_str());
    if (!resource) return static_cast<int32_t>(E_OUTOFMEMORY);
    ComPtr<IWbemServices> connected;
    // The null user and password mean the current user's identity, and the flags of 0 make the
    // call wait until the connection is made or has failed.
    const HRESULT hr = locator_->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0,
                                               nullptr, nullptr, connected.put());
    if (SUCCEEDED(hr) && connected)
      *services = std::make_unique<Win32WmiServices>(std::move(connected));
    return static_cast<int32_t>(hr);
  }

 private:
  ComPtr<IWbemLocator> locator_;
};

}  // namespace

int32_t CreateWin32WbemLocator(std::unique_ptr<WmiLocator>* locator) {
  if (Com() == nullptr) return static_cast<int32_t>(ComUnavailable());
  ComPtr<IWbemLocator> created;
  const HRESULT hr = Com()->CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IWbemLocator, PutVoid(created));
  if (SUCCEEDED(hr) && created) *locator = std::make_unique<Win32WmiLocator>(std::move(created));
  return static_cast<int32_t>(hr);
}

}  // namespace vexa::win32
