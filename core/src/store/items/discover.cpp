/*
 * Seeds a starter list of six short tasks, in French or English, unless the log already holds it.
 * The check for the marker or the list comes first; then the texts are picked by language, and
 * list, tasks and marker are written in one atomic operation under one write time. The facts of
 * the tasks come from create::item_facts, so they pass the checks of ordinary new items, which
 * requires the list to be written before them. Each id is computed from constants and a position
 * number.
 */
#include "store/items/discover.h"

#include <array>
#include <string>

#include "base/text.h"
#include "log/ids.h"
#include "model/base_fields.h"
#include "store/items/create.h"
#include "store/items/lists.h"
#include "store/store.h"
#include "store/system.h"

namespace orvane {

namespace {

// The time inside the fixed ids (2026-01-01): the ids only have to be the
// same everywhere; the facts carry the time they were written.
constexpr std::uint64_t kIdTime = 1767225600000;
// Goes into the list's facts without passing normalize_color, so it has to be in that function's
// result form already: "#" and six hexadecimal digits, lower case.
constexpr std::string_view kColor = "#356885";

struct Task {
  std::string_view title;
  std::string_view description;
};

// The views point to string literals, which live as long as the program. A text set with fewer
// than six tasks would still compile, and the rest would be seeded with empty titles.
struct Texts {
  std::string_view list;
  std::array<Task, 6> tasks;
};

constexpr Texts kEnglish{
    "Discover Orvane",
    {{{"Find anything with Ctrl+K",
       "Press Ctrl+K (⌘K on a Mac) and type a few letters: lists and items show as you type."},
      {"See this list as a board",
       "In the bar above the items, choose Board: the items stand in columns by their status."},
      {"Check this task done, then Undo",
       "Tick the box in front of a task to close it. The message that follows offers Undo, which opens it "
       "again."},
      {"Let an agent write: bind its key in Settings",
       "An agent works here through a key a node publishes. In Settings, under Agent keys, bind the key to an "
       "agent: from then on that agent may write."},
      {"Connect a cloud to sync your devices",
       "Connect Dropbox or Google Drive: every device you connect keeps the same items, and nothing is deleted "
       "when they merge."},
      {"Plan your days in the calendar pane",
       "The calendar button in the header opens the pane on the right. Drag a task onto a day to give it that "
       "date."}}}};

// The tasks stand in the same order as in English, because a task's id comes from its position:
// number 2 has to teach the same thing in both languages.
constexpr Texts kFrench{
    "Découvrir Orvane",
    {{{"Tout trouver avec Ctrl+K",
       "Appuyez sur Ctrl+K (⌘K sur un Mac) et tapez quelques lettres : listes et éléments s’affichent au fil "
       "de la frappe."},
      {"Voir cette liste en tableau",
       "Dans la barre au-dessus des éléments, choisissez Tableau : les éléments se rangent en colonnes selon "
       "leur statut."},
      {"Cocher cette tâche, puis Annuler",
       "Cochez la case devant une tâche pour la terminer. Le message qui suit propose Annuler, qui la rouvre."},
      {"Laisser écrire un agent : liez sa clé dans les réglages",
       "Un agent travaille ici par une clé qu’un nœud publie. Dans les réglages, sous Clés d’agent, liez la clé "
       "à un agent : dès lors cet agent peut écrire."},
      {"Connecter un nuage pour synchroniser vos appareils",
       "Connectez Dropbox ou Google Drive : chaque appareil connecté garde les mêmes éléments, et la fusion ne "
       "supprime rien."},
      {"Planifier vos journées dans le volet du calendrier",
       "Le bouton du calendrier dans l’en-tête ouvre le volet de droite. Glissez une tâche sur un jour pour lui "
       "donner cette date."}}}};

// "fr", or "fr" with a region ("fr-CA", "fr_BE"), in any case.
bool is_french(std::string_view language) {
  // Three characters are enough: "fr-CA" gives "fr-" and matches, "fra" stays "fra" and does not.
  // Text shorter than three characters, even empty, is fine for substr from position 0.
  const std::string lower = ascii_lower(language.substr(0, 3));
  return lower == "fr" || lower == "fr-" || lower == "fr_";
}

std::string fixed_id(std::uint16_t n) { return ids::new_id(kIdTime, n, ids::device_bits("discover")); }

}  // namespace

std::string discover::list_id() { return fixed_id(0); }
// Number 0 belongs to the list, so tasks are shifted by one: the six tasks take 1 to 6. Changing
// the shift would give tasks new ids on devices that seed later.
std::string discover::task_id(unsigned n) { return fixed_id(static_cast<std::uint16_t>(n + 1)); }

Result<bool> discover::seed_discover(Store& store, std::string_view language) {
  // The list counts as the marker too, so a log holding it without the
  // marker (a sync cut between the two) is not seeded again.
  const std::string list = list_id();
  if (store.log().winner(store::system::kSettings, kSeedAttr) || store.log().winner(list, "kind")) return false;
  const Texts& texts = is_french(language) ? kFrench : kEnglish;
  return store.atomically([&]() -> Result<bool> {
    ORV_ASSIGN(std::string order, lists::next_key_in(store, std::nullopt));
    const std::int64_t ts = store.write_time();
    Rows rows;
    rows.emplace_back("kind", json::Value("list"));
    rows.emplace_back("name", json::Value(std::string(texts.list)));
    rows.emplace_back("color", json::Value(std::string(kColor)));
    rows.emplace_back("order", json::Value(std::move(order)));
    // The list has to exist before the loop, since item_facts refuses a list it cannot find.
    ORV_TRY(store.write_at(list, std::move(rows), ts));
    for (unsigned n = 0; n < texts.tasks.size(); ++n) {
      BaseFields f;
      f.title = std::string(texts.tasks[n].title);
      f.description = std::string(texts.tasks[n].description);
      f.list = list;
      // create_item_with would draw a fresh id, so the facts are built here and written under the
      // fixed one. Each task is written before the next one's facts are built, because item_facts
      // places an item after the last one it finds in the list.
      ORV_ASSIGN(Rows facts, create::item_facts(store, ItemType::Task, f));
      ORV_TRY(store.write_at(task_id(n), std::move(facts), ts));
    }
    ORV_TRY(store.write_at(store::system::kSettings, {{std::string(kSeedAttr), json::Value(true)}}, ts));
    return true;
  });
}

}  // namespace orvane
