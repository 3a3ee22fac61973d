// The log memo as Fennow shows its log, for the benchmarks that feed it: in a
// window of its own, both scroll bars.
#pragma once

#include "forms/controls.h"
#include "forms/form.h"

namespace benchmarks {

class LogForm : public forms::TForm {
public:
    LogForm() : TForm("LogForm")
    {
        SetOuterSize(500, 400);
        Memo = Add<forms::TMemo>("LogMemo");
        Memo->SetAlign(forms::TAlign::alClient);
        Memo->SetScrollBars(forms::TMemo::TScrollStyle::ssBoth);
    }
    forms::TMemo* Memo;
};

} // namespace benchmarks
