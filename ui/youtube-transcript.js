// Reads the transcript of the video on this page from its caption tracks.
// Resolves to {ok, title, channel, lang, lines: [[seconds, text], ...]} or
// {ok: false, error}.
async () => {
  const player = window.ytInitialPlayerResponse ||
    (document.querySelector('#movie_player') && document.querySelector('#movie_player').getPlayerResponse &&
     document.querySelector('#movie_player').getPlayerResponse());
  if (!player) return { ok: false, error: '영상 정보 없음' };
  const details = player.videoDetails || {};
  const tracks = (((player.captions || {}).playerCaptionsTracklistRenderer || {}).captionTracks) || [];
  if (!tracks.length) return { ok: false, title: details.title || '', channel: details.author || '', error: '자막 없음' };
  const track = tracks.find((t) => t.languageCode === 'ko') || tracks.find((t) => t.kind !== 'asr') || tracks[0];
  const url = new URL(track.baseUrl, location.href);
  url.searchParams.set('fmt', 'json3');
  const response = await fetch(url.toString(), { credentials: 'include' });
  if (!response.ok) return { ok: false, error: '자막을 받지 못했습니다' };
  const data = await response.json();
  const lines = [];
  for (const event of data.events || []) {
    if (!event.segs) continue;
    const text = event.segs.map((s) => s.utf8 || '').join('').replace(/\s+/g, ' ').trim();
    if (text) lines.push([Math.floor((event.tStartMs || 0) / 1000), text]);
  }
  return { ok: true, title: details.title || '', channel: details.author || '', lang: track.languageCode || '', lines };
}
