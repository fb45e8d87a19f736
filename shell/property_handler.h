// The shell's property handler for FLV files: Explorer's Length, Frame width, Bit rate and the
// rest, read by the engine over the stream the shell hands over. Read-only: Initialize opens the
// engine, takes the stream description, the duration and onMetaData's texts, closes the engine
// and lets go of the stream, so that the handler reads what the filter's open reads (no duration
// rescan, no thread) and holds nothing of the file but the values.
#ifndef OSTREL_SHELL_PROPERTY_HANDLER_H
#define OSTREL_SHELL_PROPERTY_HANDLER_H

#include <vector>

#include "platform/platform.h"
#include "platform/property_system.h"
#include "shell/property_values.h"

class CPropertyHandler final : public CUnknown,
                               public IInitializeWithStream,
                               public IPropertyStore,
                               public IPropertyStoreCapabilities {
public:
    static CUnknown *CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT *result);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // Reads the stream once. A second call after a successful one fails with
    // HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED); a request for write access with
    // STG_E_ACCESSDENIED. A failure keeps nothing: the stream's own failure when a Seek or Read
    // failed, HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a stream that is not FLV,
    // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for one without an audio or video stream,
    // HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) for one that ends before those are known.
    STDMETHODIMP Initialize(IStream *pstream, DWORD grfMode) override;

    // The values DescribeProperties gives, in its order; none before Initialize succeeds. A key
    // without a value reads as VT_EMPTY.
    STDMETHODIMP GetCount(DWORD *cProps) override;
    STDMETHODIMP GetAt(DWORD iProp, PROPERTYKEY *pkey) override;
    STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT *pv) override;
    // STG_E_ACCESSDENIED: nothing is written.
    STDMETHODIMP SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) override;
    STDMETHODIMP Commit() override;

    // S_FALSE for every key.
    STDMETHODIMP IsPropertyWritable(REFPROPERTYKEY key) override;

private:
    explicit CPropertyHandler(LPUNKNOWN outer);

    HRESULT ReadStream(IStream *stream, std::vector<PropertyValue> *values);

    // Calls may come from several threads: the values are set once, under the lock.
    CCritSec m_csValues;
    bool m_bInitialized = false;
    std::vector<PropertyValue> m_values;
};

#endif
