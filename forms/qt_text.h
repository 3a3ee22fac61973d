// Text between the components, which hold UTF-8, and Qt.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace forms {

inline QString toQt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string fromQt(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace forms
