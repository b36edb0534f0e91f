// Reference counting for a hand-made implementation of one COM interface,
// without any of the system's code, so that stand-alone test programs can use
// it too.
#pragma once

#include <objbase.h>

#include <atomic>

namespace zt
{

// Answers QueryInterface for IUnknown and Iface only. Made with new; the
// creator holds the first reference.
template <typename Iface> class Fake : public Iface
{
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Iface)))
        {
            *out = static_cast<Iface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    virtual ~Fake() = default;

  private:
    std::atomic<ULONG> refs_{1};
};

} // namespace zt
