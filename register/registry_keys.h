// Registry steps both the property handler's and the media source's registration take.
#ifndef OSTREL_REGISTER_REGISTRY_KEYS_H
#define OSTREL_REGISTER_REGISTRY_KEYS_H

#include "platform/platform.h"

// The result of a registry call as an HRESULT: S_OK for ERROR_SUCCESS.
HRESULT FromRegistryError(LONG error);

// Stores `value` as a REG_SZ with its terminating null; the registry's result.
LONG SetStringValue(HKEY key, LPCWSTR name, LPCWSTR value);

// Deletes each key of `paths` below HKEY_LOCAL_MACHINE, in order, that is there and has neither
// subkeys nor values, so that keys a registration created are gone again while keys the system
// or another program fills stay. ERROR_SUCCESS, or the first failure.
LONG DeleteMachineKeysIfEmpty(const LPCWSTR *paths, size_t count);

#endif  // OSTREL_REGISTER_REGISTRY_KEYS_H
