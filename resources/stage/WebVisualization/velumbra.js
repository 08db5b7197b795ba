// The 3D stage page. The application drives it only through window.Velumbra (one JSON value
// per call) and hears back only through "velumbraEvent" messages. World: right-handed, y up,
// the audience on +z; a fixture at stage fractions (fx, fy) stands at
// x = (fx - 0.5) * width, z = (0.5 - fy) * depth.
(function () {
  'use strict';

  var DEG = Math.PI / 180;

  // ---------------------------------------------------------------------------------------
  // Messages to the application, in order, once the channel is up.

  function post(event, payload) {
    var body = Object.assign({ event: event }, payload || {});
    if (window.velumbraEventReady) {
      window.velumbraEventReady.then(function (receiver) { receiver.postMessage(body); });
    }
  }

  window.addEventListener('error', function (e) { post('error', { msg: String(e.message || e) }); });

  // The page never zooms: Ctrl with the wheel (and a touchpad pinch, which arrives as one) would
  // scale the whole page. The camera still sees the event.
  window.addEventListener('wheel', function (e) { if (e.ctrlKey) e.preventDefault(); }, { passive: false, capture: true });

  // ---------------------------------------------------------------------------------------
  // Engine, scene, camera. Without WebGL the page still answers every call on a NullEngine.

  var canvas = document.getElementById('stage');
  var engine = null;
  var webgl = false;
  try {
    if (BABYLON.Engine.isSupported()) {
      engine = new BABYLON.Engine(canvas, true, { preserveDrawingBuffer: true, stencil: true, antialias: true });
      webgl = true;
    }
  } catch (e) {
    engine = null;
  }
  if (!engine) {
    engine = new BABYLON.NullEngine({ renderWidth: canvas.clientWidth || 800, renderHeight: canvas.clientHeight || 600,
      textureSize: 256, deterministicLockstep: false, lockstepMaxSteps: 1 });
    post('error', { msg: 'WebGL is not available; the 3D stage is not drawn' });
  }

  var scene = new BABYLON.Scene(engine);
  scene.useRightHandedSystem = true;
  scene.clearColor = new BABYLON.Color4(0.08, 0.08, 0.1, 1);

  var camera = new BABYLON.ArcRotateCamera('camera', Math.PI / 2, 1.3, 12, new BABYLON.Vector3(0, 2, 0), scene);
  camera.lowerRadiusLimit = 2;
  camera.upperRadiusLimit = 60;
  camera.upperBetaLimit = Math.PI / 2 - 0.01;
  camera.wheelDeltaPercentage = 0.01;
  camera.minZ = 0.05;
  camera.attachControl(canvas, true);

  // A pane narrower than a landscape screen (the stage beside the assistant) keeps the field
  // across the stage that a 16:10 pane has, so the presets still show the stage's width; a
  // fixed vertical field would leave the wings outside it.
  var verticalFov = camera.fov;
  var narrowestFieldAspect = 16 / 10;
  function fitLens() {
    var w = engine.getRenderWidth(), h = engine.getRenderHeight();
    if (w > 0 && h > 0 && w / h < narrowestFieldAspect) {
      camera.fovMode = BABYLON.Camera.FOVMODE_HORIZONTAL_FIXED;
      camera.fov = 2 * Math.atan(narrowestFieldAspect * Math.tan(verticalFov / 2));
    } else {
      camera.fovMode = BABYLON.Camera.FOVMODE_VERTICAL_FIXED;
      camera.fov = verticalFov;
    }
  }
  fitLens();

  // ---------------------------------------------------------------------------------------
  // Frames are drawn only when something changed: every call of the API, input on the canvas
  // and a camera still moving ask for one. A still rig draws nothing (a frame costs a good part
  // of a core on a software rasteriser).

  var framesToDraw = 1;
  var drawn = 0;
  function invalidate() { framesToDraw = Math.max(framesToDraw, 1); }

  function cameraMoving() {
    return camera.inertialAlphaOffset !== 0 || camera.inertialBetaOffset !== 0 || camera.inertialRadiusOffset !== 0 ||
      camera.inertialPanningX !== 0 || camera.inertialPanningY !== 0;
  }

  ['pointerdown', 'pointermove', 'pointerup', 'wheel', 'keydown', 'keyup', 'blur'].forEach(function (type) {
    canvas.addEventListener(type, invalidate, { passive: true });
  });
  // A key held on the canvas moves the camera every frame.
  var keysDown = 0;
  canvas.addEventListener('keydown', function (e) { if (!e.repeat) keysDown++; });
  canvas.addEventListener('keyup', function () { keysDown = Math.max(keysDown - 1, 0); });
  canvas.addEventListener('blur', function () { keysDown = 0; });

  var hemi = new BABYLON.HemisphericLight('ambient', new BABYLON.Vector3(0, 1, 0.3), scene);
  hemi.intensity = 0.5;
  var glow = null;
  if (webgl) {
    glow = new BABYLON.GlowLayer('glow', scene, { blurKernelSize: 16, mainTextureRatio: 0.25 });
    glow.intensity = 0.8;
  }

  // ---------------------------------------------------------------------------------------
  // State the application has sent; highlights and camera survive buildScene.

  var state = {
    stage: { width: 12, depth: 8, gridSize: 1, showGrid: true, bg: [20, 20, 25], floor: [20, 20, 26], ambientLevel: 0.5 },
    interactionMode: 'full',
    enableDebugLabels: false,
    fixtures: new Map(),   // id -> fixture record
    bySlot: new Map(),     // slot -> fixture record
    elements: new Map(),   // id -> { d: descriptor, mesh }
    selection: new Set(),
    aiTargeted: new Set(),
    hovered: new Set(),
    elementSelection: new Set(),
    cameraPreset: null,
    frames: 0,
    haze: 0,
    lastDrop: null,
    resolvedPreview: null
  };

  var stageRoot = null;
  var elementsRoot = new BABYLON.TransformNode('elements', scene);
  var fixturesRoot = new BABYLON.TransformNode('fixtures', scene);
  var hazeBox = null;

  function color3(rgb) { return new BABYLON.Color3(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255); }
  function unpack(col) { return new BABYLON.Color3(((col >> 16) & 255) / 255, ((col >> 8) & 255) / 255, (col & 255) / 255); }

  function worldX(fx) { return (fx - 0.5) * state.stage.width; }
  function worldZ(fy) { return (0.5 - fy) * state.stage.depth; }
  function fractionX(x) { return x / state.stage.width + 0.5; }
  function fractionY(z) { return 0.5 - z / state.stage.depth; }
  function clamp01(v) { return Math.min(Math.max(v, 0), 1); }

  function material(name, rgb, emissive, alpha) {
    var m = new BABYLON.StandardMaterial(name, scene);
    m.diffuseColor = rgb;
    m.specularColor = new BABYLON.Color3(0.1, 0.1, 0.1);
    if (emissive) m.emissiveColor = emissive;
    if (alpha !== undefined) m.alpha = alpha;
    return m;
  }

  // ---------------------------------------------------------------------------------------
  // Floor, grid, haze volume

  function buildStage() {
    if (stageRoot) stageRoot.dispose(false, true);
    stageRoot = new BABYLON.TransformNode('stage', scene);
    var s = state.stage;
    scene.clearColor = new BABYLON.Color4(s.bg[0] / 255, s.bg[1] / 255, s.bg[2] / 255, 1);
    hemi.intensity = 0.25 + 0.75 * (s.ambientLevel === undefined ? 0.5 : s.ambientLevel);

    var floor = BABYLON.MeshBuilder.CreateGround('floor', { width: s.width, height: s.depth }, scene);
    floor.material = material('floorMat', color3(s.floor).scale(1.3));
    floor.parent = stageRoot;
    floor.metadata = { kind: 'floor' };

    if (s.showGrid && s.gridSize > 0 && isFinite(s.width) && isFinite(s.depth)) {
      var cols = Math.ceil(s.width / s.gridSize), rows = Math.ceil(s.depth / s.gridSize);
      if (cols > 0 && rows > 0 && cols < 1000 && rows < 1000) {
        var lines = [];
        for (var i = 0; i <= cols; i++) {
          var x = -s.width / 2 + i * s.width / cols;
          lines.push([new BABYLON.Vector3(x, 0.005, -s.depth / 2), new BABYLON.Vector3(x, 0.005, s.depth / 2)]);
        }
        for (var j = 0; j <= rows; j++) {
          var z = -s.depth / 2 + j * s.depth / rows;
          lines.push([new BABYLON.Vector3(-s.width / 2, 0.005, z), new BABYLON.Vector3(s.width / 2, 0.005, z)]);
        }
        var grid = BABYLON.MeshBuilder.CreateLineSystem('grid', { lines: lines }, scene);
        grid.color = new BABYLON.Color3(0.35, 0.35, 0.4);
        grid.alpha = 0.5;
        grid.isPickable = false;
        grid.parent = stageRoot;
      }
    }

    hazeBox = BABYLON.MeshBuilder.CreateBox('haze', { width: s.width + 6, height: 9, depth: s.depth + 6 }, scene);
    hazeBox.position.y = 4.5;
    var hm = material('hazeMat', new BABYLON.Color3(0.5, 0.5, 0.55), new BABYLON.Color3(0.35, 0.35, 0.4), 0);
    hm.backFaceCulling = false;
    hm.disableLighting = true;
    hazeBox.material = hm;
    hazeBox.isPickable = false;
    hazeBox.parent = stageRoot;
    applyHaze(state.haze);
  }

  // Haze: a faint lit volume over the stage, distance fog into the background, and brighter
  // beams (pushFrame).
  function applyHaze(level) {
    state.haze = level;
    if (hazeBox) {
      hazeBox.material.alpha = Math.min(0.1, level * 0.1);
      hazeBox.isVisible = level > 0.01;
    }
    scene.fogMode = level > 0.01 ? BABYLON.Scene.FOGMODE_EXP2 : BABYLON.Scene.FOGMODE_NONE;
    scene.fogDensity = 0.02 * level;
    scene.fogColor = new BABYLON.Color3(scene.clearColor.r * 1.5 + 0.05, scene.clearColor.g * 1.5 + 0.05, scene.clearColor.b * 1.5 + 0.06);
  }

  // ---------------------------------------------------------------------------------------
  // Elements: floor sections, truss pieces, risers

  var elementColors = {
    floorSection: [70, 70, 78], riser: [60, 60, 66],
    trussStraight: [170, 170, 180], trussCorner: [170, 170, 180], trussTee: [170, 170, 180]
  };

  function buildElement(d) {
    var size = d.size || [1, 1, 1];
    var isTruss = d.type.indexOf('truss') === 0;
    var mesh = BABYLON.MeshBuilder.CreateBox('element-' + d.id,
      { width: Math.max(size[0], 0.01), height: Math.max(size[1], 0.01), depth: Math.max(size[2], 0.01) }, scene);
    var rgb = elementColors[d.type] || [120, 120, 120];
    mesh.material = material('elementMat-' + d.id, color3(rgb));
    if (isTruss) mesh.material.wireframe = true;
    mesh.parent = elementsRoot;
    mesh.metadata = { kind: 'element', id: d.id };
    placeElement(mesh, d);
    return mesh;
  }

  function placeElement(mesh, d) {
    var size = d.size || [1, 1, 1];
    mesh.position = new BABYLON.Vector3(d.pos[0], d.pos[1] + (d.type.indexOf('truss') === 0 ? 0 : size[1] / 2), d.pos[2]);
    mesh.rotation.y = -(d.rotation || 0) * DEG;
  }

  function setElements(list) {
    state.elements.forEach(function (e) { e.mesh.dispose(false, true); });
    state.elements.clear();
    (list || []).forEach(function (d) { state.elements.set(d.id, { d: d, mesh: buildElement(d) }); });
    applyHighlights();
  }

  // ---------------------------------------------------------------------------------------
  // Fixtures: body, head, beam cone, laser fan, multi-head cells

  function metres(millimetres) {
    var m = Number(millimetres) / 1000;
    return isFinite(m) && m > 0 ? Math.min(Math.max(m, 0.01), 3) : 0.3;
  }

  function buildFixture(d) {
    var f = { d: d, color: 0, intensity: 0 };
    var root = new BABYLON.TransformNode('fixture-' + d.id, scene);
    root.parent = fixturesRoot;
    f.root = root;
    // Profiles measure their bodies in millimetres; this world is in metres.
    var pm = d.physicalModel || {};
    var bw = metres(pm.bodyWidth), bh = metres(pm.bodyHeight), bd = metres(pm.bodyDepth);
    f.body3 = [bw, bh, bd];
    var meta = { kind: 'fixture', id: d.id };

    var body = BABYLON.MeshBuilder.CreateBox('body-' + d.id, { width: bw, height: bh * 0.4, depth: bd }, scene);
    body.material = material('bodyMat-' + d.id, new BABYLON.Color3(0.12, 0.12, 0.14));
    body.parent = root;
    body.metadata = meta;
    f.body = body;

    // The head turns with pan (about y) and tilt (about x); the beam leaves it downwards.
    var pan = new BABYLON.TransformNode('pan-' + d.id, scene);
    pan.parent = root;
    var head = new BABYLON.TransformNode('head-' + d.id, scene);
    head.parent = pan;
    f.pan = pan;
    f.head = head;
    var lens = BABYLON.MeshBuilder.CreateCylinder('lens-' + d.id, { height: bh * 0.6, diameter: Math.max(bw, bd) * 0.8 }, scene);
    lens.material = material('lensMat-' + d.id, new BABYLON.Color3(0.15, 0.15, 0.17), new BABYLON.Color3(0, 0, 0));
    lens.parent = head;
    lens.position.y = -bh * 0.3;
    lens.metadata = meta;
    f.lens = lens;

    var length = Math.max(d.isOverhead ? d.height : 6, 1);
    var spread = Math.tan(Math.min(Math.max(d.beamAngle || 25, 1), 120) * DEG / 2) * length * 2;
    var cone = BABYLON.MeshBuilder.CreateCylinder('beam-' + d.id, { height: length, diameterTop: 0.08, diameterBottom: spread, tessellation: 24 }, scene);
    var cm = material('beamMat-' + d.id, new BABYLON.Color3(0, 0, 0), new BABYLON.Color3(1, 1, 1), 0);
    cm.disableLighting = true;
    cm.backFaceCulling = false;
    cm.alphaMode = BABYLON.Engine.ALPHA_ADD;
    cone.material = cm;
    cone.parent = head;
    cone.position.y = -bh * 0.6 - length / 2;
    cone.isPickable = false;
    cone.isVisible = false;
    if (glow) glow.addExcludedMesh(cone);
    f.beam = cone;
    f.beamLength = length;

    if (d.category === 'laser') {
      f.laser = null;  // built on the first frame that carries its pattern
      f.laserPattern = -1;
    }

    // Cells only for fixtures of several heads; a single head is the lens itself.
    f.cells = [];
    var heads = (d.headCount || 0) >= 2 ? d.headCount : 0;
    for (var i = 0; i < heads && i < 64; i++) {
      var cell = BABYLON.MeshBuilder.CreateSphere('cell-' + d.id + '-' + i, { diameter: Math.min(bw / Math.max(heads, 1), 0.12) + 0.03, segments: 6 }, scene);
      cell.material = material('cellMat-' + d.id + '-' + i, new BABYLON.Color3(0.1, 0.1, 0.1), new BABYLON.Color3(0, 0, 0));
      cell.parent = root;
      cell.position = new BABYLON.Vector3(-bw / 2 + (i + 0.5) * bw / heads, -bh * 0.25, bd / 2 + 0.02);
      cell.metadata = meta;
      f.cells.push(cell);
    }
    placeFixture(f);
    return f;
  }

  function placeFixture(f) {
    var d = f.d;
    f.root.position = new BABYLON.Vector3(worldX(d.x), d.isOverhead ? d.height : 0.2, worldZ(d.y));
    f.root.rotation.y = -(d.rotation || 0) * DEG;
    // Floor fixtures point up, overhead fixtures hang and point down.
    f.root.rotation.x = d.isOverhead ? 0 : Math.PI;
    f.baseTilt = (d.tilt || 0) * DEG;
  }

  function laserLines(pattern, rays) {
    var lines = [];
    var n = 4 + (Math.abs(pattern) % 9);
    for (var i = 0; i < n; i++) {
      var a = (i / (n - 1 || 1) - 0.5) * 1.2;
      lines.push([new BABYLON.Vector3(0, 0, 0), new BABYLON.Vector3(Math.sin(a) * rays, 0, Math.cos(a) * rays)]);
    }
    return lines;
  }

  function applyLaser(f, col) {
    if (!f.laser || f.laserPattern !== col.p) {
      if (f.laser) f.laser.dispose();
      f.laser = BABYLON.MeshBuilder.CreateLineSystem('laser-' + f.d.id, { lines: laserLines(col.p, 14) }, scene);
      f.laser.parent = f.root;
      f.laser.isPickable = false;
      f.laserPattern = col.p;
    }
    f.laser.color = unpack(col.c);
    f.laser.isVisible = !col.blank && col.c !== 0;
    var sx = 0.3 + Math.abs(col.sx || 0.5) * 1.4, sy = 0.3 + Math.abs(col.sy || 0.5) * 1.4;
    f.laser.scaling = new BABYLON.Vector3(col.mx ? -sx : sx, 1, col.my ? -sy : sy);
    f.laser.rotation.y = (col.ra || 0) * DEG;
    // Aimed out over the audience: slightly down from an overhead mount, slightly up from the
    // floor (where the fixture's own frame is turned over).
    f.laser.rotation.x = f.d.isOverhead ? 0.25 : Math.PI - 0.2;
  }

  function setScene(s) {
    state.fixtures.forEach(function (f) { f.root.dispose(false, true); if (f.laser) f.laser.dispose(); });
    state.fixtures.clear();
    state.bySlot.clear();
    (s.fixtures || []).forEach(function (d) {
      var f = buildFixture(d);
      state.fixtures.set(d.id, f);
      state.bySlot.set(d.slot, f);
    });
  }

  // ---------------------------------------------------------------------------------------
  // Highlights

  var highlightColors = {
    selection: new BABYLON.Color3(0.145, 0.388, 0.922),
    aiTargeted: new BABYLON.Color3(0.66, 0.33, 0.97),
    hovered: new BABYLON.Color3(0.95, 0.95, 0.95)
  };

  function outline(mesh, color) {
    mesh.renderOutline = !!color;
    if (color) { mesh.outlineColor = color; mesh.outlineWidth = 0.03; }
  }

  function applyHighlights() {
    state.fixtures.forEach(function (f, id) {
      var c = state.selection.has(id) ? highlightColors.selection
        : state.aiTargeted.has(id) ? highlightColors.aiTargeted
        : state.hovered.has(id) ? highlightColors.hovered : null;
      outline(f.body, c);
      outline(f.lens, c);
    });
    state.elements.forEach(function (e, id) {
      outline(e.mesh, state.elementSelection.has(id) ? highlightColors.selection : null);
    });
  }

  // ---------------------------------------------------------------------------------------
  // Camera presets (the same table as the application's)

  function presetView(name) {
    var w = state.stage.width, dp = state.stage.depth;
    switch (name) {
      case 'topDown': return { p: [0, Math.max(w, dp) + 2, 0.01], t: [0, 0, 0] };
      case 'stageLeft': return { p: [-w / 2 - 5, 3, 0], t: [0, 2, 0] };
      case 'stageRight': return { p: [w / 2 + 5, 3, 0], t: [0, 2, 0] };
      case 'backstage': return { p: [0, 3, -dp / 2 - 5], t: [0, 2, 0] };
      default: return { p: [0, 3, dp / 2 + 8], t: [0, 2, 0] };
    }
  }

  function applyCamera(name) {
    var v = presetView(name);
    camera.setTarget(new BABYLON.Vector3(v.t[0], v.t[1], v.t[2]));
    camera.setPosition(new BABYLON.Vector3(v.p[0], v.p[1], v.p[2]));
  }

  var cameraPostTimer = null;
  camera.onViewMatrixChangedObservable.add(function () {
    invalidate();
    if (cameraPostTimer) return;
    cameraPostTimer = setTimeout(function () {
      cameraPostTimer = null;
      post('cameraChanged', { alpha: camera.alpha, beta: camera.beta, radius: camera.radius });
    }, 250);
  });

  // ---------------------------------------------------------------------------------------
  // Picking, selection and dragging

  // Where the pointer's ray meets the level plane at `height` (the floor when absent).
  function groundPoint(x, y, height) {
    var level = height || 0;
    var ray = scene.createPickingRay(x, y, BABYLON.Matrix.Identity(), camera);
    if (Math.abs(ray.direction.y) < 1e-6) return null;
    var t = (level - ray.origin.y) / ray.direction.y;
    if (t < 0) return null;
    return ray.origin.add(ray.direction.scale(t));
  }

  function pickKind(x, y, kind) {
    var hit = scene.pick(x, y, function (m) { return m.metadata && m.metadata.kind === kind && m.isVisible; });
    return hit && hit.hit ? hit : null;
  }

  var press = null;

  scene.onPointerObservable.add(function (info) {
    if (state.interactionMode !== 'full') return;
    var ev = info.event;
    var x = scene.pointerX, y = scene.pointerY;
    switch (info.type) {
      case BABYLON.PointerEventTypes.POINTERDOWN: {
        if (ev.button !== 0) return;
        var hit = pickKind(x, y, 'fixture') || pickKind(x, y, 'element');
        press = { x: x, y: y, target: hit ? hit.pickedMesh.metadata : null, dragging: false,
                  additive: !!(ev.shiftKey || ev.ctrlKey || ev.metaKey) };
        if (press.target) camera.detachControl();
        break;
      }
      case BABYLON.PointerEventTypes.POINTERMOVE: {
        if (!press || !press.target) return;
        if (!press.dragging && Math.hypot(x - press.x, y - press.y) > 4) {
          press.dragging = true;
          post('dragBegan');
        }
        if (press.dragging) {
          var g = groundPoint(x, y);
          if (!g) return;
          if (press.target.kind === 'fixture') {
            var f = state.fixtures.get(press.target.id);
            // A fixture dragged past the edge stays on the stage.
            if (f) { f.d.x = clamp01(fractionX(g.x)); f.d.y = clamp01(fractionY(g.z)); placeFixture(f); }
          } else {
            var e = state.elements.get(press.target.id);
            if (e) { e.d.pos = [g.x, e.d.pos[1], g.z]; placeElement(e.mesh, e.d); }
          }
        }
        break;
      }
      case BABYLON.PointerEventTypes.POINTERUP: {
        if (!press) return;
        var p = press;
        press = null;
        camera.attachControl(canvas, true);
        if (!p.target) {
          if (Math.hypot(x - p.x, y - p.y) <= 4) post('selectionCleared');
          return;
        }
        if (!p.dragging) {
          post(p.target.kind === 'fixture' ? 'fixtureSelected' : 'elementSelected', { id: p.target.id, additive: p.additive });
          return;
        }
        if (p.target.kind === 'fixture') {
          var fx = state.fixtures.get(p.target.id);
          if (fx) {
            var under = pickKind(x, y, 'element');
            if (under) {
              var em = state.elements.get(under.pickedMesh.metadata.id);
              var local = BABYLON.Vector3.TransformCoordinates(under.pickedPoint,
                BABYLON.Matrix.Invert(em.mesh.computeWorldMatrix(true)));
              post('fixtureMounted', { fixtureId: fx.d.id, elementId: em.d.id, localOffset: [local.x, local.y, local.z] });
            } else {
              post('fixtureMoved', { id: fx.d.id, x: fx.d.x, y: fx.d.y, rot: fx.d.rotation || 0, tilt: fx.d.tilt || 0,
                                     height: fx.d.height, isOverhead: fx.d.isOverhead });
            }
          }
        } else {
          var el = state.elements.get(p.target.id);
          if (el) post('elementMoved', { id: el.d.id, pos: el.d.pos, rotation: el.d.rotation || 0 });
        }
        post('dragEnded');
        break;
      }
    }
  });

  // ---------------------------------------------------------------------------------------
  // Drops from the application's libraries (payload: the drag's JSON text)

  var ghost = null;

  // A dropped fixture hangs overhead at this height (the position a drop proposes), so the
  // pointer is read on that plane: the fixture then shows under the pointer, not behind it.
  var DROP_HEIGHT = 3.0;

  function dropPlace(x, y, height) {
    var g = (height ? groundPoint(x, y, height) : null) || groundPoint(x, y);
    if (!g) {
      var w = canvas.clientWidth || 1, h = canvas.clientHeight || 1;
      g = new BABYLON.Vector3((x / w - 0.5) * state.stage.width, 0, (y / h - 0.5) * state.stage.depth);
    }
    return { world: g, fx: clamp01(fractionX(g.x)), fy: clamp01(fractionY(g.z)) };
  }

  function showGhost(at) {
    if (!ghost) {
      ghost = BABYLON.MeshBuilder.CreateCylinder('dropGhost', { height: 0.05, diameter: 0.6 }, scene);
      ghost.material = material('ghostMat', new BABYLON.Color3(0.13, 0.77, 0.37), new BABYLON.Color3(0.13, 0.77, 0.37), 0.5);
      ghost.isPickable = false;
    }
    ghost.position = new BABYLON.Vector3(at.x, at.y + 0.03, at.z);
  }

  function parsePayload(text) {
    try {
      var v = JSON.parse(text);
      return v && typeof v === 'object' ? v : null;
    } catch (e) {
      return null;
    }
  }

  var lastQuery = null;

  // ---------------------------------------------------------------------------------------
  // The API

  var api = {
    buildScene: function (s) {
      state.interactionMode = s.interactionMode || 'full';
      state.enableDebugLabels = !!s.enableDebugLabels;
      if (s.stage) state.stage = s.stage;
      buildStage();
      setElements(s.elements);
      setScene(s);
      applyHighlights();
      if (state.cameraPreset) applyCamera(state.cameraPreset);
    },
    setStageConfig: function (c) {
      state.stage = c;
      buildStage();
      state.fixtures.forEach(placeFixture);
      if (state.cameraPreset) applyCamera(state.cameraPreset);
    },
    updateElements: function (list) { setElements(list); },
    updateFixturePositions: function (list) {
      (list || []).forEach(function (u) {
        var f = state.fixtures.get(u.id);
        if (!f) return;
        f.d.x = u.x; f.d.y = u.y; f.d.rotation = u.rot; f.d.tilt = u.tilt; f.d.height = u.height;
        f.d.isOverhead = u.isOverhead; f.d.mountedOnElementId = u.mountedOnElementId;
        placeFixture(f);
      });
    },
    setCameraPreset: function (name) {
      state.cameraPreset = String(name);
      applyCamera(state.cameraPreset);
    },
    // One step of a camera key (the application's key codes), `delta` 3 with Shift: the
    // target moves along the ground as seen from the camera, up or down; the camera comes
    // closer or goes back, or turns round the target.
    stepCamera: function (key, delta) {
      var s = 0.03 * delta, m = 0.15 * delta;
      var phi = Math.PI / 2 - camera.alpha, sin = Math.sin(phi), cos = Math.cos(phi);
      var t = camera.target;
      switch (key) {
        case 0: t.x -= m * cos; t.z += m * sin; break;
        case 1: t.x += m * sin; t.z += m * cos; break;
        case 2: t.x += m * cos; t.z -= m * sin; break;
        case 12: t.y -= m; break;
        case 13: t.x -= m * sin; t.z -= m * cos; break;
        case 14: t.y += m; break;
        case 24: camera.radius -= 3 * s; break;
        case 27: camera.radius += 3 * s; break;
        case 123: camera.alpha += s; break;
        case 124: camera.alpha -= s; break;
        case 125: camera.beta += s; break;
        case 126: camera.beta -= s; break;
        default: return;
      }
      camera.radius = Math.min(Math.max(camera.radius, camera.lowerRadiusLimit), camera.upperRadiusLimit);
      camera.beta = Math.min(Math.max(camera.beta, 0.01), camera.upperBetaLimit);
    },
    setSelection: function (ids) { state.selection = new Set(ids); applyHighlights(); },
    setAITargeted: function (ids) { state.aiTargeted = new Set(ids); applyHighlights(); },
    setHovered: function (ids) { state.hovered = new Set(ids); applyHighlights(); },
    setElementSelection: function (ids) { state.elementSelection = new Set(ids); applyHighlights(); },

    pushFrame: function (p) {
      state.frames++;
      var now = performance.now() / 1000;
      var changed = false;
      for (var i = 0; i < p.n; i++) {
        var f = state.bySlot.get(p.id[i]);
        if (!f) continue;
        var col = p.col[i], intensity = p['int'][i], bits = p.fx[i];
        f.color = col;
        f.intensity = intensity;
        var on = (bits & 1) !== 0 && intensity > 0.001;
        if (on && (bits & 2) && p.strobeHz[i] > 0) on = Math.sin(now * 2 * Math.PI * p.strobeHz[i]) > 0;
        // What this fixture shows, so an unchanged fixture is not drawn again.
        var shown = [col, intensity, bits, on, p.pan[i], p.tilt[i], p.beam[i], f.baseTilt, state.haze].join(',');
        if (shown === f.shown) continue;
        f.shown = shown;
        changed = true;
        var c = unpack(col);
        f.pan.rotation.y = (p.pan[i] || 0) * DEG;
        f.head.rotation.x = f.baseTilt + (p.tilt[i] || 0) * DEG;
        f.lens.material.emissiveColor = on ? c.scale(Math.max(intensity, 0.2)) : BABYLON.Color3.Black();
        var isLaser = (bits & 4) !== 0 || f.d.category === 'laser';
        f.beam.isVisible = on && !isLaser && f.cells.length === 0;
        if (f.beam.isVisible) {
          f.beam.material.emissiveColor = c;
          f.beam.material.alpha = Math.min(0.6, intensity * (0.12 + 0.5 * state.haze));
          var angle = Math.min(Math.max(p.beam[i] || f.d.beamAngle || 25, 1), 120);
          var spread = Math.tan(angle * DEG / 2) * f.beamLength * 2;
          var base = Math.tan(Math.min(Math.max(f.d.beamAngle || 25, 1), 120) * DEG / 2) * f.beamLength * 2;
          f.beam.scaling.x = f.beam.scaling.z = spread / base;
        }
      }
      var lasersAndHeads = JSON.stringify([p.laser || [], p.heads || {}, p.amb]);
      if (lasersAndHeads !== state.lastLasersAndHeads) {
        state.lastLasersAndHeads = lasersAndHeads;
        changed = true;
      }
      if (changed) invalidate();
      (p.laser || []).forEach(function (l) {
        var f = state.bySlot.get(l.s);
        if (f) applyLaser(f, l);
      });
      var heads = p.heads || {};
      Object.keys(heads).forEach(function (slot) {
        var f = state.bySlot.get(Number(slot));
        if (!f) return;
        heads[slot].forEach(function (h) {
          var cell = f.cells[h.hi];
          if (cell) cell.material.emissiveColor = unpack(h.col).scale(h['int']);
        });
      });
      applyHaze(Math.max(p.amb[0] || 0, (p.amb[1] || 0) * 0.8));
    },

    dropPreviewAt: function (x, y, payloadText) {
      var payload = parsePayload(payloadText);
      if (!payload) return;
      var at = dropPlace(x, y, typeof payload.profileId === 'string' ? DROP_HEIGHT : 0);
      showGhost(at.world);
      if (typeof payload.profileId === 'string') {
        var key = payload.profileId + '|' + at.fx.toFixed(3) + '|' + at.fy.toFixed(3);
        if (key !== lastQuery) {
          lastQuery = key;
          post('dropPreviewQuery', { profileId: payload.profileId, x: at.fx, y: at.fy });
        }
      }
    },
    setDropPreviewResolved: function (fx, fy) {
      state.resolvedPreview = [fx, fy];
      if (ghost) ghost.position = new BABYLON.Vector3(worldX(fx), ghost.position.y, worldZ(fy));
    },
    clearDropPreview: function () {
      lastQuery = null;
      if (ghost) { ghost.dispose(); ghost = null; }
    },
    commitDropAt: function (x, y, payloadText) {
      state.lastDrop = { x: x, y: y, payload: payloadText };
      var payload = parsePayload(payloadText);
      if (!payload) return;
      var at = dropPlace(x, y, typeof payload.profileId === 'string' ? DROP_HEIGHT : 0);
      if (typeof payload.profileId === 'string') {
        post('fixtureDropped', { profileId: payload.profileId, x: at.fx, y: at.fy });
      } else if (typeof payload.elementType === 'string') {
        post('elementDropped', { type: payload.elementType, pos: [at.world.x, 0, at.world.z] });
      }
    },

    // What the page holds, for checks and diagnostics.
    inspect: function () {
      var colors = {}, positions = {};
      state.bySlot.forEach(function (f, slot) { colors[slot] = f.color; });
      var bodies = {};
      state.fixtures.forEach(function (f, id) { positions[id] = [f.d.x, f.d.y]; bodies[id] = f.body3; });
      return {
        engine: webgl ? 'webgl' : 'null',
        drawn: drawn,
        fixtureCount: state.fixtures.size,
        elementCount: state.elements.size,
        frames: state.frames,
        colors: colors,
        positions: positions,
        bodies: bodies,
        selection: Array.from(state.selection),
        aiTargeted: Array.from(state.aiTargeted),
        hovered: Array.from(state.hovered),
        elementSelection: Array.from(state.elementSelection),
        cameraPreset: state.cameraPreset,
        lens: { horizontal: camera.fovMode === BABYLON.Camera.FOVMODE_HORIZONTAL_FIXED, fov: camera.fov },
        interactionMode: state.interactionMode,
        haze: state.haze,
        lastDrop: state.lastDrop,
        resolvedPreview: state.resolvedPreview
      };
    }
  };
  window.Velumbra = {};
  Object.keys(api).forEach(function (name) {
    window.Velumbra[name] = name === 'pushFrame' || name === 'inspect' ? api[name]
      : function () { invalidate(); return api[name].apply(null, arguments); };
  });

  buildStage();
  window.addEventListener('resize', function () { engine.resize(); fitLens(); invalidate(); });
  if (webgl) {
    engine.runRenderLoop(function () {
      if (framesToDraw <= 0 && !cameraMoving() && keysDown === 0) return;
      framesToDraw = Math.max(framesToDraw - 1, 0);
      scene.render();
      drawn++;
      // Materials compile in the background: draw again until every mesh could be drawn.
      if (framesToDraw === 0 && !scene.isReady()) framesToDraw = 1;
    });
  }
  // The host shows its 2D stage instead when this page cannot draw.
  post('viewReady', { webgl: webgl });
})();
