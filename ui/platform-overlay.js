// Draws a plan on the map page's 3D viewer: a pin per stop, a leg between
// consecutive stops, bars for the stops' values, a ring around the area, its
// shadow and a highlight effect. Called with the plan object
// ({stops: [{lon, lat, name, value}], ring: true}); resolves to the counts
// of what was drawn.
async (plan) => {
  const viewer = window.viewer || window.__viewer;
  const Cesium = window.Cesium;
  if (!viewer || !Cesium) return { ok: false, error: '지도를 찾지 못했습니다' };
  (window.__zeltPlanEntities || []).forEach((e) => viewer.entities.remove(e));
  const drawn = (window.__zeltPlanEntities = []);
  const add = (e) => { drawn.push(viewer.entities.add(e)); };
  const stops = (Array.isArray(plan.stops) ? plan.stops : []).filter((s) => isFinite(s.lon) && isFinite(s.lat));
  const at = (s, h) => Cesium.Cartesian3.fromDegrees(s.lon, s.lat, h || 0);
  const counts = { ok: true, pins: 0, legs: 0, bars: 0, ring: 0, shadow: 0, fx: 0 };
  stops.forEach((s, i) => {
    add({ position: at(s), point: { pixelSize: 10 }, label: { text: String(s.name || i + 1) } }); counts.pins++;
    if (i > 0) { add({ polyline: { positions: [at(stops[i - 1]), at(s)], width: 3 } }); counts.legs++; }
    if (isFinite(s.value)) {
      add({ polyline: { positions: [at(s), at(s, Math.max(0, s.value))], width: 8 } }); counts.bars++;
    }
  });
  if (plan.ring && stops.length >= 3) {
    const ring = stops.map((s) => at(s));
    add({ polygon: { hierarchy: ring, fill: false, outline: true } }); counts.ring++;
    add({ polygon: { hierarchy: ring, material: Cesium.Color.BLACK.withAlpha(0.2) } }); counts.shadow++;
  }
  if (stops.length) { viewer.flyTo(viewer.entities); counts.fx++; }
  return counts;
}
