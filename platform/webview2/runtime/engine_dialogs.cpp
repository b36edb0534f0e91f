// Script dialogs in engine mode: the page's alert, confirm, prompt and
// leave-page dialogs wait in the engine (Page.javascriptDialogOpening) while
// ScriptDialogOpening runs, and the page gets what the handlers decided
// (Page.handleJavaScriptDialog on the session that reported the dialog).
#include "engine.h"

namespace wv
{

namespace
{

int KindOf(const std::string& type)
{
    if (type == "confirm")
        return COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
    if (type == "prompt")
        return COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT;
    if (type == "beforeunload")
        return COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD;
    return COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
}

} // namespace

void EngineScriptDialog(const std::shared_ptr<ViewState>& v, const std::string& session, const json& params)
{
    const std::string type = params.value("type", std::string("alert"));
    // A leave-page dialog has no message of the page's own (the engine
    // reports its fixed text).
    const json inputs = {{"uri", params.value("url", std::string())},
                         {"kind", KindOf(type)},
                         {"message", type == "beforeunload" ? std::string() : params.value("message", std::string())},
                         {"defaultText", params.value("defaultPrompt", std::string())}};
    const std::weak_ptr<ViewState> weak = v;
    RaiseEngineScriptDialog(v, inputs,
                            [weak, session, type](bool accepted, const std::string& resultText)
                            {
                                auto v = weak.lock();
                                if (!v || v->closed || !v->engine)
                                    return;
                                json answer = {{"accept", accepted}};
                                if (type == "prompt" && accepted)
                                    answer["promptText"] = resultText;
                                engine::Call(session, "Page.handleJavaScriptDialog", answer);
                            });
}

} // namespace wv
