// Starts one of the platform's apps inside the map page through the page's
// own app launcher. Called with {appId, launch}; resolves to {ok, error}.
async ({ appId, launch }) => {
  const launcher = window.lasven && window.lasven.apps;
  if (!launcher || typeof launcher.launch !== 'function') return { ok: false, error: '앱 실행기를 찾지 못했습니다' };
  const started = await launcher.launch(appId, launch);
  return started === false ? { ok: false, error: '앱을 시작하지 못했습니다' } : { ok: true };
}
