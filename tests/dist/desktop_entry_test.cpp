// Each program names its desktop entry and shows its own icon on its windows
// and in the task bar: the desktop theme's when the icon is installed there,
// else the copy built into the program.
#include "forms/form.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace forms;

namespace {

struct Program {
    const char* name;
    const char* id;
};

void PrintTo(const Program& program, std::ostream* out)
{
    *out << program.name;
}

const Program programs[] = {
    {"PellixTest", PELLIXTEST_DESKTOP_ID},
    {"Dorrik", DORRIK_DESKTOP_ID},
    {"Fennow", FENNOW_DESKTOP_ID},
};

// The icon as a task bar draws it, on a small panel.
QImage at16(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

int opaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    return count;
}

int differingPixels(const QImage& a, const QImage& b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return count;
}

// The copy built into the program, as dist/ builds it in: the SVG, or its PNG
// renderings where the build carries them (a Qt without SVG support).
QIcon builtIn(const Program& program)
{
    const QString id = QString::fromUtf8(program.id);
#if defined(PELLIX_ICON_RENDERINGS)
    QIcon icon;
    const QDir renderings(QStringLiteral(":/icons/") + id);
    for (const QString& file : renderings.entryList({QStringLiteral("*.png")}, QDir::Files))
        icon.addFile(renderings.filePath(file));
    return icon;
#else
    return QIcon(QStringLiteral(":/icons/") + id + QStringLiteral(".svg"));
#endif
}

class BlankForm : public TForm {
public:
    BlankForm() : TForm("BlankForm") {}
};

// Icon lookups go to a theme folder of the test's own, empty unless a case
// installs an icon into it.
class DesktopEntry : public testing::TestWithParam<Program> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(themes_.isValid());
        savedPaths_ = QIcon::themeSearchPaths();
        savedTheme_ = QIcon::themeName();
        const QString apps = themes_.path() + QStringLiteral("/hicolor/scalable/apps");
        ASSERT_TRUE(QDir().mkpath(apps));
        QFile index(themes_.path() + QStringLiteral("/hicolor/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
                    "[scalable/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        index.close();
        QIcon::setThemeSearchPaths({themes_.path()});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        ResetApplication();
        Application().Initialize();
    }
    void TearDown() override
    {
        ResetApplication();
        QApplication::setWindowIcon(QIcon());
        QGuiApplication::setDesktopFileName(QString());
        QIcon::setThemeSearchPaths(savedPaths_);
        QIcon::setThemeName(savedTheme_);
    }

    // An icon of one flat colour under the program's id in the theme, in the
    // format that the build's icons take.
    void installInTheme(const Program& program, const char* colour)
    {
        const QString path = themes_.path() + QStringLiteral("/hicolor/scalable/apps/") +
                             QString::fromUtf8(program.id);
#if defined(PELLIX_ICON_RENDERINGS)
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(QColor(QString::fromUtf8(colour)));
        ASSERT_TRUE(icon.save(path + QStringLiteral(".png")));
#else
        QFile icon(path + QStringLiteral(".svg"));
        ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
        icon.write((std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" "
                                "height=\"16\"><rect width=\"16\" height=\"16\" fill=\"") +
                    colour + "\"/></svg>")
                       .c_str());
#endif
    }

    QTemporaryDir themes_;
    QStringList savedPaths_;
    QString savedTheme_;
};

TEST_P(DesktopEntry, NamesTheEntryAndShowsTheBuiltInIconWithoutAnInstalledOne)
{
    const Program program = GetParam();
    const QImage expected = at16(builtIn(program));
    // Most of the square is board or emblem: a missing resource or SVG plugin
    // draws nothing.
    ASSERT_GT(opaquePixels(expected), 16 * 16 / 2) << program.name;

    Application().SetDesktopEntry(program.id);
    BlankForm* form = nullptr;
    Application().CreateForm(form);

    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), program.id);
    EXPECT_EQ(at16(QApplication::windowIcon()), expected) << program.name;
    EXPECT_EQ(at16(form->widget()->windowIcon()), expected) << program.name;
}

TEST_P(DesktopEntry, ShowsTheThemesIconWhenInstalled)
{
    const Program program = GetParam();
    installInTheme(program, "#0000ff");

    Application().SetDesktopEntry(program.id);
    BlankForm* form = nullptr;
    Application().CreateForm(form);

    const QImage shown = at16(form->widget()->windowIcon());
    ASSERT_FALSE(shown.isNull()) << program.name;
    EXPECT_EQ(shown.pixel(8, 8), qRgb(0, 0, 255)) << program.name;
    EXPECT_EQ(opaquePixels(shown), 16 * 16) << program.name;
}

INSTANTIATE_TEST_SUITE_P(Programs, DesktopEntry, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<Program>& param) {
                             return std::string(param.param.name);
                         });

// An operator with two of the programs open tells them apart in the task bar.
TEST(DesktopIcons, DifferAtSixteenPixels)
{
    for (const Program& a : programs) {
        for (const Program& b : programs) {
            if (&a >= &b)
                continue;
            EXPECT_GT(differingPixels(at16(builtIn(a)), at16(builtIn(b))), 16)
                << a.name << " and " << b.name;
        }
    }
}

} // namespace
