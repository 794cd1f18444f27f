// The model's calls into the `@` list (mention/): each hands the list the parts it changes and
// turns the work it returns into commands.
#include "ui/mention/mention_list.h"
#include "ui/session/model.h"

namespace ui {

namespace {

MentionList listOf(Model& m) {
  return MentionList{m.mention, m.composer, m.opts.workspace, [&m] { m.layout(); },
                     [&m] { return m.mentionRows(); }};
}

Cmd listingCmd(MentionListing listing) {
  auto step = [](std::function<MentionFilesMsg()> work) {
    return Cmd::fn([work = std::move(work)]() -> std::optional<Msg> { return Msg{work()}; });
  };
  return Cmd::sequence({step(std::move(listing.first)), step(std::move(listing.second))});
}

}  // namespace

Cmd Model::run(MentionWork work) {
  if (work.submit) return submit();
  if (work.listing) return listingCmd(std::move(*work.listing));
  return Cmd::none();
}

Cmd Model::syncMention() { return run(listOf(*this).sync()); }

Cmd Model::on(MentionFilesMsg&& m) {
  listOf(*this).adopt(std::move(m));
  return Cmd::none();
}

Cmd Model::handleMentionKey(const std::string& name) { return run(listOf(*this).handleKey(name)); }

int Model::mentionRows() const {
  // The stream keeps at least a few rows.
  return ui::mentionRows(mention,
                         screen.height - (railRows() + inputHeight() + 8 + (searchRowOpen() ? 1 : 0)) - 4);
}

std::string Model::renderMention() const { return ui::renderMention(mention, screen.width, mentionRows()); }

}  // namespace ui
