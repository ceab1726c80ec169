// The agent options panel: the snapshot's config options, or the modes as one option.

const ON = /^(on|yes|always|true|enabled)$/i;
const OFF = /^(off|no|none|never|false|disabled)$/i;

function matches(o, rule) {
  return rule.test(String(o.value ?? '')) || rule.test(String(o.name ?? ''));
}

// [{ id, name, type, current, choices: [{ value, name }] }]
export function agentOptions(snapshot) {
  const list = Array.isArray(snapshot?.configOptions) ? snapshot.configOptions : [];
  if (list.length) {
    return list.map((o) => {
      if (o.type === 'boolean') {
        return { id: o.id, name: o.name ?? o.id, type: 'boolean', current: o.currentValue, choices: [{ value: false, name: 'Off' }, { value: true, name: 'On' }] };
      }
      let choices = (Array.isArray(o.options) ? o.options : []).flatMap((c) => (Array.isArray(c.options) ? c.options : [c]));
      choices = choices.map((c) => ({ value: c.value, name: c.name ?? String(c.value) }));
      if (choices.length === 2 && matches(choices[0], ON) && matches(choices[1], OFF)) choices = [choices[1], choices[0]];
      return { id: o.id, name: o.name ?? o.id, type: 'select', current: o.currentValue, choices };
    });
  }
  const modes = snapshot?.modes;
  if (modes && Array.isArray(modes.availableModes) && modes.availableModes.length) {
    return [
      {
        id: 'mode',
        name: 'Mode',
        type: 'select',
        current: modes.currentModeId,
        choices: modes.availableModes.map((m) => ({ value: m.id, name: m.name ?? m.id })),
      },
    ];
  }
  return [];
}

export function optionsSummary(options) {
  return options
    .slice(0, 2)
    .map((o) => o.choices.find((c) => c.value === o.current)?.name ?? String(o.current ?? ''))
    .filter(Boolean)
    .join(' · ');
}
