// Reads the camera of the map page's 3D viewer: where it looks from, and the
// point under the centre of the view when the globe is there.
// Resolves to {ok, lon, lat, alt, pickLon, pickLat, pickAt} or {ok: false}.
async () => {
  const viewer = window.viewer || window.__viewer;
  const Cesium = window.Cesium;
  if (!viewer || !viewer.camera || !Cesium) return { ok: false };
  const deg = (r) => (r * 180) / Math.PI;
  const c = viewer.camera.positionCartographic;
  const out = { ok: true, lon: deg(c.longitude), lat: deg(c.latitude), alt: c.height };
  const canvas = viewer.scene.canvas;
  const centre = new Cesium.Cartesian2(canvas.clientWidth / 2, canvas.clientHeight / 2);
  const hit = viewer.camera.pickEllipsoid(centre, viewer.scene.globe.ellipsoid);
  if (hit) {
    const p = Cesium.Cartographic.fromCartesian(hit);
    out.pickLon = deg(p.longitude);
    out.pickLat = deg(p.latitude);
    out.pickAt = Date.now();
  }
  return out;
}
