// Translating a widget tree through a bundle's string table.
#include "platform/gui/Localization.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextEdit>
#include <QWidget>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/StringTable.h"

namespace platform::gui {

namespace {

// Walks a widget tree and replaces texts that are keys of a string table by their translations,
// counting the replacements. tree visits the root and its descendants, widget handles the texts of
// one widget and its actions, and action follows a submenu back into tree. The two done sets are
// shared by the whole walk: they end the recursion and keep a widget or action reached twice from
// being handled again.
class Translator {
public:
    explicit Translator(StringTable table) : table_(std::move(table)) {}

    // The translation of text when it is a key, else nullopt-like empty flag.
    bool translate(const QString& text, QString& out) const {
        if (text.isEmpty()) return false;
        std::string key = text.toStdString();
        if (!table_.contains(key)) return false;
        out = QString::fromStdString(table_.text(key));
        return true;
    }

    // Reads a text, translates it and writes it back only on a hit, so count is the number of
    // texts changed, not of widgets. plain doubles ampersands for setters that would take them as
    // mnemonics.
    template <class Get, class Set>
    void apply(Get get, Set set, bool plain = false) {
        QString out;
        if (!translate(get(), out)) return;
        set(plain ? withoutMnemonics(out) : out);
        ++count;
    }

    void widget(QWidget* w) {
        apply([&] { return w->toolTip(); }, [&](const QString& t) { w->setToolTip(t); });
        if (w->isWindow()) apply([&] { return w->windowTitle(); }, [&](const QString& t) { w->setWindowTitle(t); });
        if (auto* label = qobject_cast<QLabel*>(w)) {
            apply([&] { return label->text(); }, [&](const QString& t) { label->setText(t); });
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            apply([&] { return button->text(); }, [&](const QString& t) { button->setText(t); }, true);
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            apply([&] { return box->title(); }, [&](const QString& t) { box->setTitle(t); }, true);
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            // The placeholder is translated, not the text, which is the user's input.
            apply([&] { return line->placeholderText(); }, [&](const QString& t) { line->setPlaceholderText(t); });
        } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            apply([&] { return edit->placeholderText(); }, [&](const QString& t) { edit->setPlaceholderText(t); });
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            apply([&] { return plain->placeholderText(); }, [&](const QString& t) { plain->setPlaceholderText(t); });
        } else if (auto* menu = qobject_cast<QMenu*>(w)) {
            apply([&] { return menu->title(); }, [&](const QString& t) { menu->setTitle(t); }, true);
        }
        // actions() also lists actions that are attached to the widget but owned by another
        // object, which findChildren in tree could miss.
        const auto actions = w->actions();
        for (QAction* a : actions) action(a);
    }

    void action(QAction* a) {
        if (!a || done_.contains(a)) return;
        done_.insert(a);
        // A menu's own action carries the menu's title; the menu itself is handled as a widget.
        apply([&] { return a->text(); }, [&](const QString& t) { a->setText(t); }, true);
        apply([&] { return a->toolTip(); }, [&](const QString& t) { a->setToolTip(t); });
        // A submenu need not be a child of the widget that shows it, so it is walked through its
        // action.
        if (QMenu* sub = a->menu()) tree(sub);
    }

    void tree(QWidget* root) {
        if (!root || doneWidgets_.contains(root)) return;
        doneWidgets_.insert(root);
        widget(root);
        const auto children = root->findChildren<QWidget*>();
        for (QWidget* w : children) {
            // The list was taken before the loop, so a menu in it may already have been walked
            // through an action.
            if (doneWidgets_.contains(w)) continue;
            doneWidgets_.insert(w);
            widget(w);
        }
        const auto actions = root->findChildren<QAction*>();
        for (QAction* a : actions) action(a);
    }

    int count = 0;

private:
    StringTable table_;
    QSet<QAction*> done_;
    QSet<QWidget*> doneWidgets_;
};

}  // namespace

QString withoutMnemonics(const QString& text) {
    QString out = text;
    // Qt shows a doubled ampersand as one: Save & Quit becomes Save && Quit and no letter is
    // underlined.
    out.replace(QLatin1Char('&'), QLatin1String("&&"));
    return out;
}

int localizeWithBundle(QWidget* widget, const Bundle& bundle, std::string_view table,
                       const std::vector<std::string>& languages) {
    if (!widget) return 0;
    Translator translator(StringTable::load(bundle.resourcesPath(), table, languages));
    translator.tree(widget);
    return translator.count;
}

}  // namespace platform::gui
