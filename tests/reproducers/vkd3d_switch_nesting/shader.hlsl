// A dispatch loop as translated shaders with jumps have it: a switch over 90 cases inside a
// loop. DXC's DXIL keeps one switch instruction; vkd3d-shader's SPIR-V nests one selection
// construct per case. v = (0.5, 3, 0.25, 1) gives (inf, 3, 0.25, 1).
float4 main(float4 v : TEXCOORD0) : SV_Target
{
	float4 r = v;
	uint pc = 0;
	[loop] while (pc != 0xFFFFFFFFu)
	{
		switch (pc)
		{
		case 0:
			r.x = r.x * 1.0 + r.z;
			pc = (r.y > 0.0) ? 1u : 2u;
			break;
		case 1:
			r.x = r.x * 2.0 + r.z;
			pc = (r.y > 1.0) ? 2u : 3u;
			break;
		case 2:
			r.x = r.x * 3.0 + r.z;
			pc = (r.y > 2.0) ? 3u : 4u;
			break;
		case 3:
			r.x = r.x * 4.0 + r.z;
			pc = (r.y > 3.0) ? 4u : 5u;
			break;
		case 4:
			r.x = r.x * 5.0 + r.z;
			pc = (r.y > 4.0) ? 5u : 6u;
			break;
		case 5:
			r.x = r.x * 6.0 + r.z;
			pc = (r.y > 0.0) ? 6u : 7u;
			break;
		case 6:
			r.x = r.x * 7.0 + r.z;
			pc = (r.y > 1.0) ? 7u : 8u;
			break;
		case 7:
			r.x = r.x * 8.0 + r.z;
			pc = (r.y > 2.0) ? 8u : 9u;
			break;
		case 8:
			r.x = r.x * 9.0 + r.z;
			pc = (r.y > 3.0) ? 9u : 10u;
			break;
		case 9:
			r.x = r.x * 10.0 + r.z;
			pc = (r.y > 4.0) ? 10u : 11u;
			break;
		case 10:
			r.x = r.x * 11.0 + r.z;
			pc = (r.y > 0.0) ? 11u : 12u;
			break;
		case 11:
			r.x = r.x * 12.0 + r.z;
			pc = (r.y > 1.0) ? 12u : 13u;
			break;
		case 12:
			r.x = r.x * 13.0 + r.z;
			pc = (r.y > 2.0) ? 13u : 14u;
			break;
		case 13:
			r.x = r.x * 14.0 + r.z;
			pc = (r.y > 3.0) ? 14u : 15u;
			break;
		case 14:
			r.x = r.x * 15.0 + r.z;
			pc = (r.y > 4.0) ? 15u : 16u;
			break;
		case 15:
			r.x = r.x * 16.0 + r.z;
			pc = (r.y > 0.0) ? 16u : 17u;
			break;
		case 16:
			r.x = r.x * 17.0 + r.z;
			pc = (r.y > 1.0) ? 17u : 18u;
			break;
		case 17:
			r.x = r.x * 18.0 + r.z;
			pc = (r.y > 2.0) ? 18u : 19u;
			break;
		case 18:
			r.x = r.x * 19.0 + r.z;
			pc = (r.y > 3.0) ? 19u : 20u;
			break;
		case 19:
			r.x = r.x * 20.0 + r.z;
			pc = (r.y > 4.0) ? 20u : 21u;
			break;
		case 20:
			r.x = r.x * 21.0 + r.z;
			pc = (r.y > 0.0) ? 21u : 22u;
			break;
		case 21:
			r.x = r.x * 22.0 + r.z;
			pc = (r.y > 1.0) ? 22u : 23u;
			break;
		case 22:
			r.x = r.x * 23.0 + r.z;
			pc = (r.y > 2.0) ? 23u : 24u;
			break;
		case 23:
			r.x = r.x * 24.0 + r.z;
			pc = (r.y > 3.0) ? 24u : 25u;
			break;
		case 24:
			r.x = r.x * 25.0 + r.z;
			pc = (r.y > 4.0) ? 25u : 26u;
			break;
		case 25:
			r.x = r.x * 26.0 + r.z;
			pc = (r.y > 0.0) ? 26u : 27u;
			break;
		case 26:
			r.x = r.x * 27.0 + r.z;
			pc = (r.y > 1.0) ? 27u : 28u;
			break;
		case 27:
			r.x = r.x * 28.0 + r.z;
			pc = (r.y > 2.0) ? 28u : 29u;
			break;
		case 28:
			r.x = r.x * 29.0 + r.z;
			pc = (r.y > 3.0) ? 29u : 30u;
			break;
		case 29:
			r.x = r.x * 30.0 + r.z;
			pc = (r.y > 4.0) ? 30u : 31u;
			break;
		case 30:
			r.x = r.x * 31.0 + r.z;
			pc = (r.y > 0.0) ? 31u : 32u;
			break;
		case 31:
			r.x = r.x * 32.0 + r.z;
			pc = (r.y > 1.0) ? 32u : 33u;
			break;
		case 32:
			r.x = r.x * 33.0 + r.z;
			pc = (r.y > 2.0) ? 33u : 34u;
			break;
		case 33:
			r.x = r.x * 34.0 + r.z;
			pc = (r.y > 3.0) ? 34u : 35u;
			break;
		case 34:
			r.x = r.x * 35.0 + r.z;
			pc = (r.y > 4.0) ? 35u : 36u;
			break;
		case 35:
			r.x = r.x * 36.0 + r.z;
			pc = (r.y > 0.0) ? 36u : 37u;
			break;
		case 36:
			r.x = r.x * 37.0 + r.z;
			pc = (r.y > 1.0) ? 37u : 38u;
			break;
		case 37:
			r.x = r.x * 38.0 + r.z;
			pc = (r.y > 2.0) ? 38u : 39u;
			break;
		case 38:
			r.x = r.x * 39.0 + r.z;
			pc = (r.y > 3.0) ? 39u : 40u;
			break;
		case 39:
			r.x = r.x * 40.0 + r.z;
			pc = (r.y > 4.0) ? 40u : 41u;
			break;
		case 40:
			r.x = r.x * 41.0 + r.z;
			pc = (r.y > 0.0) ? 41u : 42u;
			break;
		case 41:
			r.x = r.x * 42.0 + r.z;
			pc = (r.y > 1.0) ? 42u : 43u;
			break;
		case 42:
			r.x = r.x * 43.0 + r.z;
			pc = (r.y > 2.0) ? 43u : 44u;
			break;
		case 43:
			r.x = r.x * 44.0 + r.z;
			pc = (r.y > 3.0) ? 44u : 45u;
			break;
		case 44:
			r.x = r.x * 45.0 + r.z;
			pc = (r.y > 4.0) ? 45u : 46u;
			break;
		case 45:
			r.x = r.x * 46.0 + r.z;
			pc = (r.y > 0.0) ? 46u : 47u;
			break;
		case 46:
			r.x = r.x * 47.0 + r.z;
			pc = (r.y > 1.0) ? 47u : 48u;
			break;
		case 47:
			r.x = r.x * 48.0 + r.z;
			pc = (r.y > 2.0) ? 48u : 49u;
			break;
		case 48:
			r.x = r.x * 49.0 + r.z;
			pc = (r.y > 3.0) ? 49u : 50u;
			break;
		case 49:
			r.x = r.x * 50.0 + r.z;
			pc = (r.y > 4.0) ? 50u : 51u;
			break;
		case 50:
			r.x = r.x * 51.0 + r.z;
			pc = (r.y > 0.0) ? 51u : 52u;
			break;
		case 51:
			r.x = r.x * 52.0 + r.z;
			pc = (r.y > 1.0) ? 52u : 53u;
			break;
		case 52:
			r.x = r.x * 53.0 + r.z;
			pc = (r.y > 2.0) ? 53u : 54u;
			break;
		case 53:
			r.x = r.x * 54.0 + r.z;
			pc = (r.y > 3.0) ? 54u : 55u;
			break;
		case 54:
			r.x = r.x * 55.0 + r.z;
			pc = (r.y > 4.0) ? 55u : 56u;
			break;
		case 55:
			r.x = r.x * 56.0 + r.z;
			pc = (r.y > 0.0) ? 56u : 57u;
			break;
		case 56:
			r.x = r.x * 57.0 + r.z;
			pc = (r.y > 1.0) ? 57u : 58u;
			break;
		case 57:
			r.x = r.x * 58.0 + r.z;
			pc = (r.y > 2.0) ? 58u : 59u;
			break;
		case 58:
			r.x = r.x * 59.0 + r.z;
			pc = (r.y > 3.0) ? 59u : 60u;
			break;
		case 59:
			r.x = r.x * 60.0 + r.z;
			pc = (r.y > 4.0) ? 60u : 61u;
			break;
		case 60:
			r.x = r.x * 61.0 + r.z;
			pc = (r.y > 0.0) ? 61u : 62u;
			break;
		case 61:
			r.x = r.x * 62.0 + r.z;
			pc = (r.y > 1.0) ? 62u : 63u;
			break;
		case 62:
			r.x = r.x * 63.0 + r.z;
			pc = (r.y > 2.0) ? 63u : 64u;
			break;
		case 63:
			r.x = r.x * 64.0 + r.z;
			pc = (r.y > 3.0) ? 64u : 65u;
			break;
		case 64:
			r.x = r.x * 65.0 + r.z;
			pc = (r.y > 4.0) ? 65u : 66u;
			break;
		case 65:
			r.x = r.x * 66.0 + r.z;
			pc = (r.y > 0.0) ? 66u : 67u;
			break;
		case 66:
			r.x = r.x * 67.0 + r.z;
			pc = (r.y > 1.0) ? 67u : 68u;
			break;
		case 67:
			r.x = r.x * 68.0 + r.z;
			pc = (r.y > 2.0) ? 68u : 69u;
			break;
		case 68:
			r.x = r.x * 69.0 + r.z;
			pc = (r.y > 3.0) ? 69u : 70u;
			break;
		case 69:
			r.x = r.x * 70.0 + r.z;
			pc = (r.y > 4.0) ? 70u : 71u;
			break;
		case 70:
			r.x = r.x * 71.0 + r.z;
			pc = (r.y > 0.0) ? 71u : 72u;
			break;
		case 71:
			r.x = r.x * 72.0 + r.z;
			pc = (r.y > 1.0) ? 72u : 73u;
			break;
		case 72:
			r.x = r.x * 73.0 + r.z;
			pc = (r.y > 2.0) ? 73u : 74u;
			break;
		case 73:
			r.x = r.x * 74.0 + r.z;
			pc = (r.y > 3.0) ? 74u : 75u;
			break;
		case 74:
			r.x = r.x * 75.0 + r.z;
			pc = (r.y > 4.0) ? 75u : 76u;
			break;
		case 75:
			r.x = r.x * 76.0 + r.z;
			pc = (r.y > 0.0) ? 76u : 77u;
			break;
		case 76:
			r.x = r.x * 77.0 + r.z;
			pc = (r.y > 1.0) ? 77u : 78u;
			break;
		case 77:
			r.x = r.x * 78.0 + r.z;
			pc = (r.y > 2.0) ? 78u : 79u;
			break;
		case 78:
			r.x = r.x * 79.0 + r.z;
			pc = (r.y > 3.0) ? 79u : 80u;
			break;
		case 79:
			r.x = r.x * 80.0 + r.z;
			pc = (r.y > 4.0) ? 80u : 81u;
			break;
		case 80:
			r.x = r.x * 81.0 + r.z;
			pc = (r.y > 0.0) ? 81u : 82u;
			break;
		case 81:
			r.x = r.x * 82.0 + r.z;
			pc = (r.y > 1.0) ? 82u : 83u;
			break;
		case 82:
			r.x = r.x * 83.0 + r.z;
			pc = (r.y > 2.0) ? 83u : 84u;
			break;
		case 83:
			r.x = r.x * 84.0 + r.z;
			pc = (r.y > 3.0) ? 84u : 85u;
			break;
		case 84:
			r.x = r.x * 85.0 + r.z;
			pc = (r.y > 4.0) ? 85u : 86u;
			break;
		case 85:
			r.x = r.x * 86.0 + r.z;
			pc = (r.y > 0.0) ? 86u : 87u;
			break;
		case 86:
			r.x = r.x * 87.0 + r.z;
			pc = (r.y > 1.0) ? 87u : 88u;
			break;
		case 87:
			r.x = r.x * 88.0 + r.z;
			pc = (r.y > 2.0) ? 88u : 89u;
			break;
		case 88:
			r.x = r.x * 89.0 + r.z;
			pc = (r.y > 3.0) ? 89u : 4294967295u;
			break;
		case 89:
			r.x = r.x * 90.0 + r.z;
			pc = (r.y > 4.0) ? 4294967295u : 4294967295u;
			break;
		default:
			pc = 0xFFFFFFFFu;
			break;
		}
	}
	return r;
}
