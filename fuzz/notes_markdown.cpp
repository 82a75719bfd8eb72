// Meeting notes as they arrive from the notes file or the service: read
// into the rich text and written back, turned into agenda HTML, and the
// table guard and caret cell asked about every position of the result.

#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/MeetingWorkspace/Notes/NotesAgendaHtml.hpp"
#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "app/MeetingWorkspace/Notes/NotesTables.hpp"
#include "fuzz/support/FuzzSupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::app::notes;
    vd::fuzz::prepareProcess();
    const std::string_view bytes = vd::fuzz::asText(data, size);
    const QString notes = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));

    const AttributedText rich = attributed(notes);
    (void)attributed(markdown(rich));

    // Only web, mail and relative targets become links in the service's page.
    const QString html = agendaHtml(notes, {});
    for (qsizetype at = html.indexOf(u"href=\""); at >= 0; at = html.indexOf(u"href=\"", at + 1)) {
        const QStringView target = QStringView(html).mid(at + 6);
        const qsizetype colon = target.indexOf(u':');
        const qsizetype end = target.indexOf(u'"');
        // A scheme ends at the first colon before any '/', '?' or '#'
        // ("j#x:y" is a relative link to "j").
        qsizetype stop = end;
        for (const char16_t c : {u'/', u'?', u'#'}) {
            const qsizetype at2 = target.indexOf(QChar(c));
            if (at2 >= 0 && at2 < stop) stop = at2;
        }
        if (colon >= 0 && colon < stop) {
            const QString scheme = target.left(colon).toString().toLower();
            if (scheme != u"http" && scheme != u"https" && scheme != u"mailto") vd::fuzz::fail("an unsafe link target");
        }
    }

    for (int position = 0; position <= rich.length(); ++position) {
        (void)caretCell(position, rich);
        (void)editPermitted(rich, {position, 0}, QStringLiteral("x"));
        (void)editPermitted(rich, {0, position}, QString());
    }
    return 0;
}
