// Slot numbers of the operations of the script VM's objects that the plugin
// calls (4-byte entries of the object's table, counted from 0).
#pragma once

namespace quorvane::host {

namespace RegistrySlot {
inline constexpr unsigned GetClassInfoForFormType = 10;
inline constexpr unsigned GetFormTypeForClassName = 13;
inline constexpr unsigned CreateScriptObject = 20;
inline constexpr unsigned AddNativeFunction = 23;
inline constexpr unsigned SetNativeFunctionFlags = 25;
inline constexpr unsigned FindBoundScriptObject = 27;
inline constexpr unsigned ObtainHandlePolicy = 44;
inline constexpr unsigned ObtainBindingPolicy = 46;
} // namespace RegistrySlot

namespace HandlePolicySlot {
inline constexpr unsigned HandleHasType = 1;
inline constexpr unsigned CheckHandle = 2;
inline constexpr unsigned GetDefaultHandle = 3;
inline constexpr unsigned GetHandleForObject = 4;
inline constexpr unsigned GetObjectForHandle = 8;
inline constexpr unsigned AcquireHandle = 9;
inline constexpr unsigned ReleaseHandle = 10;
} // namespace HandlePolicySlot

} // namespace quorvane::host
