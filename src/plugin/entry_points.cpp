/*
 * Two exported entry points, one per extender call, forward to Query and Load. Query fills the
 * info record and then accepts only a non-editor run of the supported game version. Load asks for
 * the Papyrus interface to register the script functions and starts the console thread, and logs
 * either failure.
 */
#include "plugin/extender.h"

#include "binding/registration.h"
#include "console/initialize_thread.h"
#include "log/log.h"
#include "platform/platform.h"

namespace quorvane {
namespace {

bool Query(const ExtenderInterfaceRecord* extender, PluginInfoRecord* info) {
    // Filled before any test: a refusing Query leaves the record filled too.
    info->recordVersion = PluginInfoRecordVersion;
    info->pluginName = PluginName;
    info->pluginVersion = PluginVersion;

    if (extender->editorFlag != 0) {
        return false;
    }
    if (extender->gameVersionCode != SupportedGameVersionCode) {
        return false;
    }
    return true;
}

void Load(const ExtenderInterfaceRecord* extender) {
    auto* papyrus =
        static_cast<PapyrusInterfaceRecord*>(extender->lookUpInterface(PapyrusInterfaceId));
    // With no Papyrus interface, no script function is registered, but the console thread is still
    // started.
    if (papyrus != nullptr) {
        papyrus->addRegistrationCallback(RegisterScriptFunctions);
    } else {
        WriteLog("Failed to register papyrus functions!");
    }

    if (!platform::StartThread(ConsoleInitializeThread)) {
        WriteLog("Failed to start console initialize thread!");
    }
}

} // namespace
} // namespace quorvane

bool SKSEPlugin_Query(const quorvane::ExtenderInterfaceRecord* extender,
                      quorvane::PluginInfoRecord* info) {
    return quorvane::Query(extender, info);
}

bool SKSEPlugin_Load(const quorvane::ExtenderInterfaceRecord* extender) {
    quorvane::Load(extender);
    // Load only logs its failures, so the plugin always reports that it loaded.
    return true;
}
