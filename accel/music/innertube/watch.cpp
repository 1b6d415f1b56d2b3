#include "accel/music/innertube/watch.h"

#include "accel/music/innertube/read.h"

namespace accel::innertube {

namespace {

Json parser(const Json&, const Json& items) { return watch_tracks(items); }

}  // namespace

Json watch_tracks(const Json& items) {
  Json rows = Json::array();
  if (!items.is_array()) return rows;
  for (const Json& element : items) {
    if (!element.is_object() || element.empty()) continue;
    const Json* source = &element;
    if (const Json* w = member(element, "playlistPanelVideoWrapperRenderer"); w && w->is_object()) {
      if (const Json* p = member(*w, "primaryRenderer")) source = p;
    }
    if (!source->is_object() || source->empty()) continue;
    const Json* r = member(*source, "playlistPanelVideoRenderer");
    if (!r) continue;
    if (r->is_object() && r->contains("unplayableText")) continue;
    Json row = Json::object();
    row["videoId"] = or_null(member(*r, "videoId"));
    row["title"] = text_at(*r, "title/runs/0/text");
    row["length"] = text_at(*r, "lengthText/runs/0/text");
    const Json* thumb = member(*r, "thumbnail");
    row["thumbnail"] = or_null(thumb ? member(*thumb, "thumbnails") : nullptr);
    const Json* runs = at(*r, "longBylineText/runs");
    merge(row, song_runs(runs && runs->is_array() ? *runs : Json::array(), false));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<Radio, std::string> watch_playlist(Client& client, std::string_view video_id, std::int64_t wanted) {
  Json config = Json::object();
  config["hasPersistentPlaylistPanel"] = true;
  config["musicVideoType"] = "MUSIC_VIDEO_TYPE_ATV";
  Json supported = Json::object();
  supported["watchEndpointMusicConfig"] = std::move(config);
  Json body = Json::object();
  body["enablePersistentPlaylistPanel"] = true;
  body["isAudioOnly"] = true;
  body["playlistId"] = "RDAMVM" + std::string(video_id);
  body["tunerSettingValue"] = "AUTOMIX_SETTING_NORMAL";
  body["videoId"] = std::string(video_id);
  body["watchEndpointMusicSupportedConfigs"] = std::move(supported);

  auto answer = client.send("next", body, "");
  if (!answer) return std::unexpected(answer.error());
  const Json* w = at(*answer, "contents/singleColumnMusicWatchNextResultsRenderer/tabbedRenderer/watchNextTabbedResultsRenderer");
  if (!w) return std::unexpected(std::string("No content returned by the server."));

  Radio radio;
  if (const Json* tabs = member(*w, "tabs"); tabs && tabs->is_array()) {
    for (const Json& tab : *tabs) {
      if (at(tab, "tabRenderer/unselectable")) continue;
      const Json* endpoint = at(tab, "tabRenderer/endpoint/browseEndpoint");
      if (!endpoint) continue;
      const std::string* page =
          string_at(*endpoint, "browseEndpointContextSupportedConfigs/browseEndpointContextMusicConfig/pageType");
      if (!page || *page != "MUSIC_PAGE_TYPE_TRACK_LYRICS") continue;
      if (const Json* id = member(*endpoint, "browseId"); id && id->is_string()) radio.lyrics_browse_id = id->get<std::string>();
      break;
    }
  }

  const Json* panel = at(*w, "tabs/0/tabRenderer/content/musicQueueRenderer/content/playlistPanelRenderer");
  if (!panel) return std::unexpected(std::string("No content returned by the server."));
  const Json* contents = member(*panel, "contents");
  radio.rows = watch_tracks(contents && contents->is_array() ? *contents : Json::array());
  auto more = client.continuations("next", body, *panel, "playlistPanelContinuation",
                                   wanted - static_cast<std::int64_t>(radio.rows.size()), "Radio", Json(), parser);
  if (!more) return std::unexpected(more.error());
  for (auto& r : *more) radio.rows.push_back(std::move(r));
  return radio;
}

}  // namespace accel::innertube
