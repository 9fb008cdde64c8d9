#pragma once

#include <QLatin1StringView>
#include <QStringList>
#include <QStringView>

#include <initializer_list>
#include <optional>

// The attributes of the accessibility interface. Callers address them by their names ("AXRole");
// the interface parses a name once into this enum, and every backend switches over it without a
// default, so a backend that leaves one out does not compile.
enum class AXAttribute {
    Role,  // the role names the rest of the program compares against
    Value, // the text
    Parent,
    Children,
    Position, // top left, on the screen
    Size,
    Window,        // the window the element is in
    URL,           // of a web area
    FocusedWindow, // of an application element
    Title,
    NumberOfCharacters,
    PlaceholderValue,
    InsertionPointPosition, // where a text field draws its caret, in the space of Position
    SelectedTextRange,      // written only, to place the caret
};

// SelectedTextRange is the last.
inline constexpr int axAttributeCount = int(AXAttribute::SelectedTextRange) + 1;

// How the attribute is named: by callers, in logs and by the inspect command.
constexpr QLatin1StringView axAttributeName(AXAttribute attribute)
{
    switch (attribute) {
    case AXAttribute::Role:
        return QLatin1StringView("AXRole");
    case AXAttribute::Value:
        return QLatin1StringView("AXValue");
    case AXAttribute::Parent:
        return QLatin1StringView("AXParent");
    case AXAttribute::Children:
        return QLatin1StringView("AXChildren");
    case AXAttribute::Position:
        return QLatin1StringView("AXPosition");
    case AXAttribute::Size:
        return QLatin1StringView("AXSize");
    case AXAttribute::Window:
        return QLatin1StringView("AXWindow");
    case AXAttribute::URL:
        return QLatin1StringView("AXURL");
    case AXAttribute::FocusedWindow:
        return QLatin1StringView("AXFocusedWindow");
    case AXAttribute::Title:
        return QLatin1StringView("AXTitle");
    case AXAttribute::NumberOfCharacters:
        return QLatin1StringView("AXNumberOfCharacters");
    case AXAttribute::PlaceholderValue:
        return QLatin1StringView("AXPlaceholderValue");
    case AXAttribute::InsertionPointPosition:
        return QLatin1StringView("AXInsertionPointPosition");
    case AXAttribute::SelectedTextRange:
        return QLatin1StringView("AXSelectedTextRange");
    }
    return {};
}

// nullopt for a name that is none of them.
inline std::optional<AXAttribute> parseAXAttribute(QStringView name)
{
    for (int i = 0; i < axAttributeCount; ++i) {
        if (name == axAttributeName(AXAttribute(i)))
            return AXAttribute(i);
    }
    return std::nullopt;
}

// A few attributes, as a prefetch names them.
class AXAttributes {
public:
    constexpr AXAttributes() = default;
    constexpr AXAttributes(std::initializer_list<AXAttribute> attributes)
    {
        for (const AXAttribute attribute : attributes)
            insert(attribute);
    }
    // The names that are attributes; the others are left out.
    static AXAttributes parse(const QStringList& names)
    {
        AXAttributes parsed;
        for (const QString& name : names) {
            if (const std::optional<AXAttribute> attribute = parseAXAttribute(name))
                parsed.insert(*attribute);
        }
        return parsed;
    }

    constexpr void insert(AXAttribute attribute) { bits_ |= 1u << unsigned(attribute); }
    constexpr bool contains(AXAttribute attribute) const { return (bits_ >> unsigned(attribute) & 1u) != 0; }
    constexpr bool isEmpty() const { return bits_ == 0; }
    // Their names, in the enum's order.
    QStringList names() const
    {
        QStringList found;
        for (int i = 0; i < axAttributeCount; ++i) {
            if (contains(AXAttribute(i)))
                found.append(axAttributeName(AXAttribute(i)));
        }
        return found;
    }

private:
    static_assert(axAttributeCount <= 32);
    quint32 bits_ = 0;
};
