// What changed in each version of Tobrin, and in the firmware carried with it.
export const RELEASE_NOTES = Object.freeze({
  '0.1.12': { en: ['First release for the KORVEN.'], ja: ['KORVEN 向けの最初のリリース。'] },
  '1.0.0': {
    en: ['Presets, key colours and light effects are edited on the panel drawing.', 'Settings are checked before they are written.'],
    ja: ['プリセット、キーの色、ライト効果をパネル図の上で編集できます。', '書き込む前に設定を検査します。'],
  },
  '1.1.0': {
    en: ['Unit events can be sent to other software as OSC messages.', 'A MIDI monitor shows what reaches the computer.'],
    ja: ['本体のイベントを OSC メッセージとして他のソフトへ送れます。', 'MIDI モニターでコンピューターに届くメッセージを確認できます。'],
  },
  '1.2.0': {
    en: ['The firmware can be updated from Tobrin.', 'A virtual KORVEN lets you try settings without the unit.'],
    ja: ['Tobrin からファームウェアを更新できます。', '仮想 KORVEN で本体なしに設定を試せます。'],
  },
  '1.2.3': {
    en: ['The Device page groups the unit-wide settings by topic.', 'Preferences choose the theme and whether Tobrin looks for updates.'],
    ja: ['デバイスページで本体全体の設定を項目ごとにまとめました。', '環境設定でテーマと更新の確認を選べます。'],
  },
  firmware: {
    '1.4.1': { en: ['Steadier fader readings at the ends of travel.'], ja: ['フェーダー端での読み取りが安定しました。'] },
  },
});
